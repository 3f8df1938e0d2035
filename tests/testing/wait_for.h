// Waiting in tests for what another thread or process brings about: a file
// written, a service started, a line logged.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testing_support {

// Calls `condition` until it returns true or `limit` has passed, pausing a
// little longer after each call (1 ms at first, 10 ms at most). True as soon
// as the condition holds; false when it still did not at the last call, made
// once the limit had passed. The condition is called at least once, also with
// a limit of zero. Never waits longer than the limit and one call.
template <typename Condition>
[[nodiscard]] bool WaitFor(Condition&& condition, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kLongestPause{10};
  const auto deadline = Clock::now() + limit;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (condition()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace testing_support
