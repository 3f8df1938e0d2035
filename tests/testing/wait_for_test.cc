/*
 * Runs WaitFor against the real steady clock, so the checks rest on call counts and lower time
 * bounds. One test feeds it a table of conditions that count their own calls; the other waits for
 * a flag that a second thread sets.
 */
#include "testing/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WaitForTest, StopsAtTheFirstCallThatHoldsOrAfterALastCallPastTheLimit) {
  struct Case {
    const char* name;
    int holds_from;  // the first call that returns true; 0 for none
    std::chrono::milliseconds limit;
    bool held;
  };
  const Case cases[] = {
      {"holds at once", 1, 5s, true},
      {"holds at the fifth call", 5, 5s, true},
      {"never holds", 0, 50ms, false},
      {"holds at once, with no time to wait", 1, 0ms, true},
      {"never holds, with no time to wait", 0, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    Clock::time_point last_call;
    const auto start = Clock::now();
    const bool held = WaitFor(
        [&] {
          last_call = Clock::now();
          return ++calls == c.holds_from;
        },
        c.limit);
    EXPECT_EQ(held, c.held);
    if (c.held) {
      EXPECT_EQ(calls, c.holds_from) << "no call after the condition held";
    } else {
      EXPECT_GE(last_call - start, c.limit) << "the last call is made once the limit has passed";
      // With a zero limit the deadline equals the start, so the clock read after the first call
      // has already reached it.
      if (c.limit == 0ms) {
        EXPECT_EQ(calls, 1);
      } else {
        EXPECT_GT(calls, 1) << "the condition is polled, not only checked at both ends";
      }
    }
  }
}

TEST(WaitForTest, ConditionMadeTrueByAnotherThreadEndsTheWait) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(30ms);
    done = true;
  });
  // The limit only bounds a failing run: the flag is set after about 30 ms. A fatal assertion here
  // would return before the join, and destroying a joinable thread ends the process.
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 60s));
  worker.join();
}

}  // namespace
}  // namespace testing_support
