#include "pkg/network/httputil/counter.h"

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <condition_variable>

#include "pkg/logger/logger.h"
#include "platform/env.h"

namespace httputil {
namespace {

std::atomic<std::int64_t> counter{0};

}  // namespace

std::int64_t DialCount() { return counter.load(); }

void CountDial() { counter.fetch_add(1); }

bool ConnectionCountLogWanted() {
  return !platform::GetenvOrEmpty("ZARVOD_TRACE_TCP_CONNECTION").empty();
}

void StartConnectionCountLog(std::chrono::milliseconds interval) {
  static std::once_flag once;
  std::call_once(once, [interval] {
    // A function-local static: stopped and joined at exit, before the logger goes.
    static std::jthread task([interval](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      for (;;) {
        (void)cv.wait_for(lock, stop, interval, [] { return false; });
        if (stop.stop_requested()) return;
        logger::Printf("CONCOUNT: connections dialed: {}", counter.load());
      }
    });
  });
}

}  // namespace httputil
