// A run that stops half way: every file of Current is either old or new, and
// Current.json still describes the old build; the next run completes the work.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/tempfile.h"
#include "pkg/testhold/testhold.h"
#include "update/windows/zarvoupdate/updateplan/apply_test_util.h"
#include "update/windows/zarvoupdate/updateplan/replace.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "whitelabels/current.h"

namespace updateplan {
namespace {

using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;
using Files = std::map<std::string, std::string>;

class InterruptedApplyTest : public testing::InstallRoot {
 protected:
  void SetUp() override {
    v1_ = Publish({1, 0, 0, 1}, {{"", "a.txt", "a one"}, {"", kAppExe, "app one"}, {"", "lib.dll", "lib one"},
                                 {"", "old.txt", "dropped in two"}});
    auto applied = Apply(v1_);
    ASSERT_TRUE(applied) << applied.error().Message();
  }

  errors::Status Apply(const BuildRepr& build) {
    return UpdateCurrent(build, current_, whitelabels::CurrentConfig());
  }

  // Files of version 2; the application in the middle of the copy order.
  BuildRepr PublishV2() {
    return Publish({1, 0, 0, 2}, {{"", "a.txt", "a two"}, {"", kAppExe, app_two_}, {"", "lib.dll", "lib two"}});
  }

  const Files kAfterV2 = {{"a.txt", "a two"}, {kAppExe, std::string(200000, '2')}, {"lib.dll", "lib two"}};
  const std::string app_two_ = std::string(200000, '2');
  BuildRepr v1_;
};

TEST_F(InterruptedApplyTest, FileThatCannotBeWrittenLeavesCurrentAtTheOldBuildAndTheNextRunCompletes) {
  const BuildRepr v2 = PublishV2();
  struct Fault {
    const char* what;
    std::function<void()> make;
  };
  const Fault faults[] = {
      {"source missing", [&] { std::filesystem::remove(machine_.Host(InData("1.0.0.2\\" + kAppExe))); }},
      {"source altered", [&] { machine_.WriteFile(InData("1.0.0.2\\" + kAppExe), std::string(200000, 'X')); }},
      {"source truncated", [&] { machine_.WriteFile(InData("1.0.0.2\\" + kAppExe), std::string(1000, '2')); }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    fault.make();
    logger::Capture log;
    auto applied = Apply(v2);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().Message().starts_with("executeUpdatePlan: 1 of 3 files could not be copied: "))
        << applied.error().Message();
    EXPECT_TRUE(log.Contains("ERROR: Could not copy file C:\\Program Files\\Zarvo\\Data\\1.0.0.2\\" + kAppExe +
                             " => C:\\Program Files\\Zarvo\\Data\\Current\\" + kAppExe + " => "));
    // No file was put in place, none deleted, and no temporary file is left:
    // Current is the old build, whole.
    EXPECT_EQ(CurrentFiles(), (Files{{"a.txt", "a one"}, {kAppExe, "app one"}, {"lib.dll", "lib one"},
                                     {"old.txt", "dropped in two"}}));
    EXPECT_EQ(CurrentJson(), v1_);

    machine_.WriteFile(InData("1.0.0.2\\" + kAppExe), app_two_);  // the repair of the build folder
    auto again = Apply(v2);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(CurrentFiles(), kAfterV2);
    EXPECT_EQ(CurrentJson(), v2);

    ASSERT_TRUE(Apply(v1_)) << "back to version 1 for the next fault";
  }
}

// A run killed half way, held by its own hook at a point of the copy and
// killed there: before the application's new copy is made (the other files
// being written meanwhile, so some may be torn), and before it is put in place
// (a.txt, first in the plan's order, already replaced). Every file is old or
// new, the temporary files are named after the killed process, and the next
// run removes them and completes.
TEST_F(InterruptedApplyTest, ProcessKilledHalfWayLeavesNoTornFileAndTheNextRunCompletes) {
  const BuildRepr v2 = PublishV2();
  struct Kill {
    std::string_view point;
    Files left;  // Current's files, temporary files aside
  };
  const Kill kills[] = {
      {testhold::kWriting, {{"a.txt", "a one"}, {kAppExe, "app one"}, {"lib.dll", "lib one"},
                            {"old.txt", "dropped in two"}}},
      {testhold::kRenaming, {{"a.txt", "a two"}, {kAppExe, "app one"}, {"lib.dll", "lib one"},
                             {"old.txt", "dropped in two"}}},
  };
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.point);
    int signal_pipe[2];
    ASSERT_EQ(::pipe(signal_pipe), 0);
    const std::string app = InData("Current\\" + kAppExe);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(signal_pipe[0]);
      testhold::SetHook([&](std::string_view point, std::string_view path) {
        if (point != kill.point || path != app) return;
        (void)!::write(signal_pipe[1], "x", 1);
        for (;;) ::pause();  // killed here
      });
      auto applied = Apply(v2);
      ::_exit(applied ? 0 : 1);
    }
    ::close(signal_pipe[1]);
    char reached = 0;
    const bool held = ::read(signal_pipe[0], &reached, 1) == 1;
    ::close(signal_pipe[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(held) << "the run never reached the point";
    ASSERT_TRUE(WIFSIGNALED(status));

    Files after = CurrentFiles();
    for (const auto& [name, content] : after) {
      if (auto owner = files::TempOwner(name, kCopySuffix)) {
        EXPECT_EQ(*owner, static_cast<std::uint32_t>(child)) << name;
      }
    }
    std::erase_if(after, [](const auto& entry) { return files::TempOwner(entry.first, kCopySuffix).has_value(); });
    EXPECT_EQ(after, kill.left);
    EXPECT_EQ(CurrentJson(), v1_);

    logger::Capture log;
    auto again = Apply(v2);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(CurrentFiles(), kAfterV2) << "the leftover temporary files are gone too";
    if (kill.point == testhold::kRenaming) {
      EXPECT_TRUE(log.Contains("removed the abandoned temporary file C:\\Program Files\\Zarvo\\Data\\Current\\" +
                               kAppExe + "."))
          << "removed as a temporary file of an ended run, not described as a file of Current";
    }
    EXPECT_EQ(CurrentJson(), v2);
    ASSERT_TRUE(Apply(v1_)) << "back to version 1 for the next kill";
  }
}

}  // namespace
}  // namespace updateplan
