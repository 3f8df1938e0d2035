/*
 * Spreads items over threads through one shared counter, so a slow item holds up only its own
 * thread.
 */
#include "pkg/parallel/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace parallel {

namespace {

constexpr std::size_t kMaxWorkers = 8;

}  // namespace

std::size_t Workers() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

void ForEach(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add returns the old value, so no two threads get the same item.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) fn(i);
  };
  const std::size_t threads = std::min(std::max<std::size_t>(workers, 1), count);
  if (threads <= 1) {
    work();
    return;
  }
  // Destroyed before next and work, which its threads use; each jthread joins then.
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();  // the calling thread is one of the workers
}

}  // namespace parallel
