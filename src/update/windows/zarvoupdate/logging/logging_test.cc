/*
 * Runs the log set-up on a scratch machine and reads the files it leaves back from the host
 * directory behind kDir. A file test calls SetupLogging, logs through logger::Printf, calls the
 * returned closing function and then looks at the lines by file name. The logger's sink and prefix
 * outlive the call that sets them, so the fixture puts standard error back after each test. The
 * first run for a name always adds a warning line of its own, because the file does not exist yet
 * when its attributes are set, and the expected line counts include it.
 */
#include "update/windows/zarvoupdate/logging/logging.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "testing/log_files.h"
#include "testing/scratch_machine.h"

namespace logging {
namespace {

using localpath::LPath;
using localpath::NewFromAbsolute;

TEST(GenerateNameTest, PutsTheIdentifierBeforeTheExtension) {
  const LPath folder = NewFromAbsolute("C:\\ProgramData\\Brand");
  struct Case {
    std::string file_name, identifier, want;
  };
  // The edge cases follow from splitting at the first '.'. ".log" splits at position 0, so the
  // part before the identifier is empty and the name begins with a dot. "update." has nothing
  // after the dot, so the result ends in one. "update" has no dot, so the identifier is left out
  // altogether.
  const Case cases[] = {
      {"update.log", "S-1-5-21-1", "C:/ProgramData/Brand/update.S-1-5-21-1.log"},
      {"update.log", "", "C:/ProgramData/Brand/update.log"},
      {"update", "S-1-5-18", "C:/ProgramData/Brand/update"},
      {"update.log.old", "S-1-5-18", "C:/ProgramData/Brand/update.S-1-5-18.log"},
      {".log", "S-1-5-18", "C:/ProgramData/Brand/.S-1-5-18.log"},
      {"update.", "S-1-5-18", "C:/ProgramData/Brand/update.S-1-5-18."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GenerateName(c.file_name, folder, c.identifier).Raw(), c.want) << c.file_name << " " << c.identifier;
  }
}

class LoggingTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kDir = "C:\\ProgramData\\Brand";
  // The updater logs as SYSTEM.
  LoggingTest() { machine_.RunAs(platform::machine::kSystemSid, true); }
  // The logger's sink shares ownership of the writer, so the writer would outlive the test. This
  // body runs before machine_ is destroyed, so no later line is written towards a scratch folder
  // that is gone.
  ~LoggingTest() override { SetupStderrLogging(); }

  [[nodiscard]] std::filesystem::path Dir() const { return machine_.Host(kDir); }
  [[nodiscard]] std::vector<std::string> Names() const { return rotatelog::testutil::HostNames(Dir()); }
  [[nodiscard]] std::vector<std::string> FileLines(const std::string& name) const {
    return rotatelog::testutil::AllLines(Dir(), name);
  }

  testing_support::ScratchMachine machine_;
  const LPath folder_ = NewFromAbsolute(kDir);
};

TEST_F(LoggingTest, FirstRunCreatesTheUsersFileWithPidPrefixedLines) {
  auto close = SetupLogging("update.log", folder_, "S-1-5-18");
  logger::Printf("Maintenance - Apply Update - Starting");
  close();

  const auto lines = FileLines("update.S-1-5-18.log");
  // Two lines for one Printf: SetAttributes fails on the missing file, and logging that failure is
  // what creates it.
  ASSERT_EQ(lines.size(), 2U);
  const std::string pid = std::to_string(platform::process::GetCurrentProcessId());
  const std::regex prefix("pid:" + pid + R"( \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, prefix)) << lines[0];
  EXPECT_TRUE(m[1].str().starts_with("Warning: Failed to set permissions on log file: ")) << m[1];
  ASSERT_TRUE(std::regex_match(lines[1], m, prefix)) << lines[1];
  EXPECT_EQ(m[1], "Maintenance - Apply Update - Starting");

  // A later run appends, and the file now exists for the permission step.
  close = SetupLogging("update.log", folder_, "S-1-5-18");
  logger::Printf("second run");
  close();
  const auto again = FileLines("update.S-1-5-18.log");
  // Three and not four: the file exists this time, so setting its attributes succeeds and adds no
  // warning.
  ASSERT_EQ(again.size(), 3U);
  EXPECT_TRUE(again[2].ends_with(" second run")) << again[2];
}

// Only a plain file with exactly ten digits between the dots goes. Three digits, eleven digits and
// a SID do not match, and the folder x.1234567890.log matches by name but is skipped as a folder.
// The new user's log is there although the test logs nothing, since the attribute warning was
// written to it.
TEST_F(LoggingTest, SetupRemovesOnlyOldStyleFiles) {
  machine_.WriteFile("C:\\ProgramData\\Brand\\update.1234567890.log", "old\n");
  machine_.WriteFile("C:\\ProgramData\\Brand\\update.123.log", "x\n");
  machine_.WriteFile("C:\\ProgramData\\Brand\\update.S-1-5-18.log", "x\n");
  machine_.WriteFile("C:\\ProgramData\\Brand\\update.12345678901.log", "x\n");
  std::filesystem::create_directories(Dir() / "x.1234567890.log");

  auto close = SetupLogging("update.log", folder_, "S-1-5-21-7-1001");
  close();

  EXPECT_EQ(Names(), (std::vector<std::string>{"update.123.log", "update.12345678901.log", "update.S-1-5-18.log",
                                               "update.S-1-5-21-7-1001.log", "update.S-1-5-21-7-1001.log.lock",
                                               "x.1234567890.log"}));
}

TEST_F(LoggingTest, IdentifierThatIsNoSidIsLeftOutOfTheName) {
  auto close = SetupLogging("update.log", folder_, "..\\..\\Windows\\evil");
  close();

  const auto lines = FileLines("update.log");
  ASSERT_FALSE(lines.empty());
  // The warning is logged before the attributes are set, so it comes first. The error text quotes
  // the identifier with its backslashes doubled, and the raw string has to match that.
  EXPECT_NE(lines[0].find(R"(Warning: log file named without identifier: invalid SID "..\\..\\Windows\\evil")"),
            std::string::npos)
      << lines[0];
  // Holds for the log and for the lock beside it, and shows that the path separators in the
  // identifier created no other name here.
  for (const auto& name : Names()) EXPECT_TRUE(name.starts_with("update.log")) << name;
}

TEST_F(LoggingTest, CloseReleasesTheFileAndALaterLineOpensItAgain) {
  auto close = SetupLogging("update.log", folder_, "S-1-5-18");
  logger::Printf("before close");
  close();
  const std::string file = std::string(kDir) + "\\update.S-1-5-18.log";
  {
    // The inner scope gives the exclusive hold up again before the next line is logged; otherwise
    // the writer could not reopen the file. The error is only read when the expectation fails, so
    // a successful hold is never asked for one.
    auto held = platform::fs::HoldExclusive(file);
    EXPECT_TRUE(held) << "no handle left open: " << held.error().Message();
  }
  logger::Printf("after close");
  EXPECT_TRUE(FileLines("update.S-1-5-18.log").back().ends_with(" after close"));
}

TEST_F(LoggingTest, UnlistableFolderIsLogged) {
  logger::Capture capture;
  // The folder was never created, so the clean-up logs once and returns without going through any
  // entries.
  CleanupOldLogFiles(NewFromAbsolute("C:\\ProgramData\\Missing"));
  ASSERT_EQ(capture.Lines().size(), 1U);
  EXPECT_TRUE(capture.Lines()[0].starts_with("could not list items in C:\\ProgramData\\Missing due to error "))
      << capture.Lines()[0];
}

// Runs of the updater for the same user in different sessions write the
// same file, each through its own writer.
TEST_F(LoggingTest, TwoProcessesAppendingLoseNoLine) {
  constexpr int kLines = 2000;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sets logging up after the fork, so each process has its own writer and its own pid
    // in the prefix. It leaves by _exit, which skips the fixture's destructor and the rest of the
    // test run; for that reason it has to call close itself.
    if (pid == 0) {
      auto close = SetupLogging("update.log", folder_, "S-1-5-18");
      for (int i = 0; i < kLines; ++i) logger::Printf("line {:05} of a run", i);
      close();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Both children must have ended before the file is read, or lines could still be on their way.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex shape(R"(pid:(\d+) \S+ \S+ (.*))");
  std::map<std::string, std::vector<std::string>> by_pid;
  for (const auto& line : FileLines("update.S-1-5-18.log")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    // Whether a child logs the attribute warning depends on which one creates the file first, so
    // these lines are left out of the count.
    if (!m[2].str().starts_with("Warning:")) by_pid[m[1]].push_back(m[2]);
  }
  ASSERT_EQ(by_pid.size(), 2U);
  for (const auto& [pid, messages] : by_pid) {
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kLines)) << "pid " << pid;
    // The numbers must run from 00000 to 01999 without a gap for each pid. The two processes may
    // interleave, but the lines of one keep their order.
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(messages[i], fmt::format("line {:05} of a run", i));
  }
}

TEST_F(LoggingTest, StderrModeWritesNoFileAndNoPid) {
  auto close = SetupLogging("update.log", folder_, "S-1-5-18");
  close();

  SetupStderrLogging();
  // Flushed before descriptor 2 is switched, and again before it is switched back, so that
  // buffered text lands on the side it was written for.
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* sink = std::tmpfile();
  ::dup2(::fileno(sink), 2);
  logger::Printf("to the console");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // The duplicated descriptor shares its file offset with the temporary file, which now stands
  // after the logged line; reading has to start from the beginning again.
  std::rewind(sink);
  char buf[512] = {};
  const std::string out(buf, std::fread(buf, 1, sizeof buf - 1, sink));
  std::fclose(sink);

  // regex_match needs the whole output to fit, so a leading "pid:" or a second line would fail
  // here.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} to the console\n)")))
      << out;
  for (const auto& line : FileLines("update.S-1-5-18.log")) EXPECT_FALSE(line.ends_with("to the console"));
}

}  // namespace
}  // namespace logging
