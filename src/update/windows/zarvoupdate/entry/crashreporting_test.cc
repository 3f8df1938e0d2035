// The run's recovery and the crash reporter's settings.
#include "update/windows/zarvoupdate/entry/crashreporting.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "buildinfo/buildinfo.h"
#include "pkg/crashreport/recorder.h"

namespace entry::internal {
namespace {

// Does not derive from std::exception, so it reaches the catch-all handler. Its unnamed namespace
// shows up in the expected type name.
struct NotAnException {};

// Puts a recorder in the place of the process-wide reporter for one test and clears it afterwards,
// so that no later test reports into it. GoogleTest builds a new fixture for each test, so the
// counts start from nothing.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { crashreport::SetCurrent(recorder_); }
  void TearDown() override { crashreport::SetCurrent(nullptr); }

  std::shared_ptr<crashreport::Recorder> recorder_ = std::make_shared<crashreport::Recorder>();
};

TEST_F(RecoveryTest, WhateverUnwindsOutOfTheRunIsReportedFlushedAndGivesZero) {
  struct Case {
    std::string name;
    std::function<int()> run;
    std::string report;
  };
  // The first two cases expect the bare text of the exception, the last two a message built from
  // the demangled type name.
  const std::vector<Case> cases = {
      {"panic", []() -> int { throw errors::Panic("path x has invalid root"); }, "path x has invalid root"},
      {"standard exception", []() -> int { throw std::out_of_range("map::at"); }, "map::at"},
      {"int", []() -> int { throw 7; }, "unrecoverable error of type int"},
      {"type of its own", []() -> int { throw NotAnException{}; },
       "unrecoverable error of type entry::internal::(anonymous namespace)::NotAnException"},
  };
  // The cases share one recorder, so after case i it must hold i + 1 reports and i + 1 flushes.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(RunRecovering(cases[i].run), 0) << cases[i].name;
    // Must be an ASSERT, because back() on an empty list is undefined.
    ASSERT_EQ(recorder_->Unrecoverables().size(), i + 1) << cases[i].name;
    EXPECT_EQ(recorder_->Unrecoverables().back(), cases[i].report) << cases[i].name;
    EXPECT_EQ(recorder_->Flushes(), static_cast<int>(i + 1)) << cases[i].name;
  }
}

// A non-zero code shows that the run's own result comes through, not the 0 of the recovery.
TEST_F(RecoveryTest, ARunThatEndsGivesItsCodeAndIsStillFlushed) {
  EXPECT_EQ(RunRecovering([] { return 4; }), 4);
  EXPECT_TRUE(recorder_->Unrecoverables().empty());
  EXPECT_EQ(recorder_->Flushes(), 1);
}

TEST(CrashReporterSettings, AreTheBuildsAndTheReportersDefaultsOtherwise) {
  const crashreport::Options settings = CrashReporterOptions();
  EXPECT_EQ(settings.dsn, buildinfo::kCrashDsn);
  EXPECT_EQ(settings.release, buildinfo::kVersion);
  EXPECT_EQ(settings.environment, "zarvo-update");
  EXPECT_TRUE(settings.attach_stacktrace);
  EXPECT_EQ(settings.client, nullptr) << "the reporter makes its own HTTP client, not the process's";
  // Compared with a default-constructed Options, not with literals, so the test still holds when
  // the reporter's defaults change.
  const crashreport::Options defaults;
  EXPECT_EQ(settings.send_limit, defaults.send_limit);
  EXPECT_EQ(settings.max_breadcrumbs, defaults.max_breadcrumbs);
  EXPECT_EQ(settings.queue_size, defaults.queue_size);
}

}  // namespace
}  // namespace entry::internal
