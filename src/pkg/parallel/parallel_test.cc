/*
 * Checks that ForEach calls each item once and stays within its thread limit, and that Workers
 * keeps its range, using atomics and a mutex because the callbacks run at the same time.
 */
#include "pkg/parallel/parallel.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace parallel {
namespace {

TEST(ParallelTest, EveryItemIsCalledExactlyOnceWhateverTheWorkerCount) {
  // 0 workers must act as one, and 50 workers exceed some of the item counts.
  for (std::size_t workers : {0u, 1u, 3u, 8u, 50u}) {
    for (std::size_t count : {0u, 1u, 7u, 100u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " items");
      std::vector<std::atomic<int>> calls(count);
      ForEach(count, workers, [&](std::size_t i) { ++calls[i]; });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "item " << i;
    }
  }
}

TEST(ParallelTest, NoMoreThreadsThanWorkersRunAtOnce) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  ForEach(64, 3, [&](std::size_t) {
    const int now = ++running;
    // A failed exchange reloads seen, so the loop ends once most is at least now.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    // Gives other threads a chance to overlap with this call while it is still counted.
    std::this_thread::yield();
    --running;
  });
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(threads.size(), 3u);
}

TEST(ParallelTest, WorkersAreBetweenOneAndEight) {
  EXPECT_GE(Workers(), 1u);
  EXPECT_LE(Workers(), 8u);
}

}  // namespace
}  // namespace parallel
