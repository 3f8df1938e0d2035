/*
 * Checks stack capture on real calls and the name shortening on fixed strings. A small reporter
 * plays the machinery to be skipped, and the functions calling it must then appear as the first
 * frame.
 */
#include "events/callstack.h"

#include <gtest/gtest.h>

namespace events {
namespace steps {

// Stands in for the reporting machinery and the steps that call it.
struct Reporter {
  // Kept out of line, like the callers below, so that each has a stack frame of its own. The
  // prefix ends in a dot to match only members of this type.
  [[gnu::noinline]] static std::vector<StackFrame> Capture(std::size_t max = 10) {
    return CaptureStack({"events.steps.Reporter."}, max);
  }
};

struct TM {
  [[gnu::noinline]] std::vector<StackFrame> ensureAllSystemTasks() const { return Reporter::Capture(); }
};

[[gnu::noinline]] std::vector<StackFrame> LaunchApplication(int) { return Reporter::Capture(); }

}  // namespace steps

namespace {

TEST(CaptureStackTest, FirstFrameIsTheMachinerysCaller) {
  auto frames = steps::LaunchApplication(1);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].function, "events.steps.LaunchApplication");
  EXPECT_EQ(frames[0].file, "src/events/callstack_test.cc");
  EXPECT_GT(frames[0].line, 0);
  EXPECT_LE(frames.size(), 10u);

  // A member function must keep its class in the name.
  auto method = steps::TM{}.ensureAllSystemTasks();
  ASSERT_FALSE(method.empty());
  EXPECT_EQ(method[0].function, "events.steps.TM.ensureAllSystemTasks");
}

TEST(CaptureStackTest, TakesAtMostTheAskedNumberOfFrames) {
  // The test body and the test runner's frames beneath it supply more than two.
  EXPECT_EQ(steps::Reporter::Capture(2).size(), 2u);
}

// The lambda case ends at the first '(' outside <...>, so everything after "run" is lost.
TEST(FunctionNameTest, KeepsTheQualifiedNameWithoutSignature) {
  const std::pair<const char*, const char*> cases[] = {
      {"client::TavrilonClient::GetApplicationMetadata(core::Channel const&) const",
       "client.TavrilonClient.GetApplicationMetadata"},
      {"main", "main"},
      {"(anonymous namespace)::helper(int)", "anonymous.helper"},
      {"void core::Parse<std::pair<int, int> >(char const*)", "core.Parse<std.pair<int,_int>_>"},
      {"tasks::TM::run()::{lambda()#1}::operator()() const", "tasks.TM.run"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FunctionName(in), want) << in;
}

}  // namespace
}  // namespace events
