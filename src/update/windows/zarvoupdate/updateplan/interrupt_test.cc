// A run that stops half way: every file of Current is either old or new, and
// Current.json still describes the old build; the next run completes the work.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/tempfile.h"
#include "testing/wait_for.h"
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

// True when `name` is a temporary copy of `target` made by the update plan.
bool IsTempOf(const std::string& name, const std::string& target) {
  return name.starts_with(target + ".") && files::TempOwner(name, kCopySuffix).has_value();
}

// Waits until a temporary copy of `target` exists in the host folder and is
// not empty; false after 10 s.
bool WaitForTempContent(const std::filesystem::path& folder, const std::string& target) {
  const auto filled = [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::error_code size_ec;
      if (IsTempOf(entry.path().filename().string(), target) && entry.file_size(size_ec) > 0 && !size_ec) {
        return true;
      }
    }
    return false;
  };
  return testing_support::WaitFor(filled, std::chrono::seconds(10));
}

// Opens a named pipe for writing once its reader is there; -1 after 10 s.
int OpenPipeWriter(const std::filesystem::path& fifo) {
  int fd = -1;
  const auto opened = [&] {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    return fd >= 0;
  };
  if (!testing_support::WaitFor(opened, std::chrono::seconds(10))) return -1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

TEST_F(InterruptedApplyTest, ProcessKilledDuringACopyLeavesNoTornFileAndTheNextRunCompletes) {
  const BuildRepr v2 = PublishV2();
  // The source of the application is a pipe that the test feeds: the applying process
  // blocks half way through that copy, and is killed there.
  const std::filesystem::path source = machine_.Host(InData("1.0.0.2\\" + kAppExe));
  std::filesystem::remove(source);
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto applied = Apply(v2);
    ::_exit(applied ? 0 : 1);
  }
  // Feed half of the content, wait until the copy has written some of it,
  // then kill the process; it is killed on every way out of this block.
  const int pipe = OpenPipeWriter(source);
  const std::string half(60000, '2');  // fits the pipe: the write never blocks
  const bool fed = pipe >= 0 && ::write(pipe, half.data(), half.size()) == static_cast<ssize_t>(half.size());
  const bool copying = fed && WaitForTempContent(machine_.Host(InData("Current")), kAppExe);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (pipe >= 0) ::close(pipe);
  ASSERT_TRUE(fed) << "the applying process never read the source";
  ASSERT_TRUE(copying) << "the copy never began";
  ASSERT_TRUE(WIFSIGNALED(status));

  // Every file is renamed into place only once all are written and flushed:
  // the killed run leaves the old files and temporary files beside them,
  // named after the killed process.
  Files after = CurrentFiles();
  std::size_t app_temps = 0;
  for (const auto& [name, content] : after) {
    if (!files::TempOwner(name, kCopySuffix)) continue;
    EXPECT_EQ(*files::TempOwner(name, kCopySuffix), static_cast<std::uint32_t>(child)) << name;
    if (!IsTempOf(name, kAppExe)) continue;
    ++app_temps;
    EXPECT_LT(content.size(), app_two_.size()) << "the torn copy is only the temporary file";
  }
  EXPECT_EQ(app_temps, 1u);
  std::erase_if(after, [](const auto& entry) { return files::TempOwner(entry.first, kCopySuffix).has_value(); });
  EXPECT_EQ(after, (Files{{"a.txt", "a one"}, {kAppExe, "app one"}, {"lib.dll", "lib one"},
                          {"old.txt", "dropped in two"}}));
  EXPECT_EQ(CurrentJson(), v1_);

  std::filesystem::remove(source);
  machine_.WriteFile(InData("1.0.0.2\\" + kAppExe), app_two_);
  logger::Capture log;
  auto again = Apply(v2);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(CurrentFiles(), kAfterV2) << "the leftover temporary files are gone too";
  EXPECT_TRUE(log.Contains("removed the abandoned temporary file C:\\Program Files\\Zarvo\\Data\\Current\\" + kAppExe +
                           "."))
      << "removed as a temporary file of an ended run, not described as a file of Current";
  EXPECT_EQ(CurrentJson(), v2);
}

}  // namespace
}  // namespace updateplan
