/*
 * Drives the log writer against real files on a scratch machine, from the first open through
 * rotation by size to several processes sharing one log. The fixture acts as SYSTEM and holds the
 * log's path; its helpers list the folder from the host side, so the checks do not depend on the
 * writer under test. Tests that need rotations set a small max_size, write numbered or marked
 * lines, then compare what the log and its backups hold with what was written. Backup names are
 * recognised with the same internal::ParseBackup that supplies their time and compressed flag.
 */
#include "pkg/rotatelog/rotatelog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/path/localpath/localpath.h"
#include "pkg/rotatelog/backups.h"
#include "testing/log_files.h"
#include "testing/scratch_machine.h"

namespace rotatelog {
namespace {

using localpath::LPath;
using localpath::NewFromAbsolute;
using testutil::AllLines;
using testutil::HostNames;
using testutil::ReadHostLog;

constexpr std::string_view kDir = "C:\\ProgramData\\Brand";
constexpr std::string_view kLog = "C:\\ProgramData\\Brand\\update.S-1-5-18.log";

class RotatingWriterTest : public ::testing::Test {
 protected:
  // SYSTEM's log, written as SYSTEM.
  RotatingWriterTest() {
    machine_.RunAs(platform::machine::kSystemSid, true);
    // This also makes the log folder exist before the first write. MissingFolderIsTheWritesError
    // shows that the writer does not create it.
    machine_.WriteFile(std::string(kDir) + "\\keep.txt", "x");
  }

  [[nodiscard]] std::vector<std::string> Names() const { return HostNames(machine_.Host(kDir)); }
  [[nodiscard]] std::vector<std::string> Backups(bool compressed) const {
    std::vector<std::string> out;
    for (const auto& n : Names()) {
      // Names that do not parse as a backup of this log, such as keep.txt, are skipped, so the
      // callers can count the result directly.
      if (auto b = internal::ParseBackup("update.S-1-5-18.log", n); b && b->compressed == compressed) out.push_back(n);
    }
    return out;
  }
  // The callers sort the result themselves, so they rely on no order among the files.
  [[nodiscard]] std::vector<std::string> Lines() const {
    return AllLines(machine_.Host(kDir), "update.S-1-5-18");
  }

  testing_support::ScratchMachine machine_;
  const LPath path_ = NewFromAbsolute(kLog);
};

// Both opens must append: a truncating open would lose the earlier run's line at the first write,
// or "one" at the write after Close.
TEST_F(RotatingWriterTest, OpensAtFirstWriteAppendsAndReopensAfterClose) {
  machine_.WriteFile(kLog, "from an earlier run\n");
  Writer writer(path_);
  EXPECT_EQ(machine_.ReadFile(kLog), "from an earlier run\n") << "nothing happens before the first write";

  ASSERT_TRUE(writer.Write("one\n"));
  ASSERT_TRUE(writer.Close());
  ASSERT_TRUE(writer.Close()) << "closing a closed writer is harmless";
  ASSERT_TRUE(writer.Write("two\n"));
  EXPECT_EQ(machine_.ReadFile(kLog), "from an earlier run\none\ntwo\n");
}

// Making the writer reports nothing even though the folder is absent; the first Write returns the
// error, with its code intact.
TEST_F(RotatingWriterTest, MissingFolderIsTheWritesError) {
  Writer writer(NewFromAbsolute("C:\\ProgramData\\Nowhere\\update.log"));
  auto written = writer.Write("line\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Code(), 3U) << written.error().Message();
}

TEST_F(RotatingWriterTest, FullFileBecomesCompressedUtcNamedBackup) {
  // Names carry UTC whatever the local zone is.
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned. After this, old_tz
  // serves only to tell an unset variable from a set one.
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "XST-5:45", 1);
  ::tzset();

  // Each long line is 62 bytes. The second write finds 62 bytes, below 100, and takes the file to
  // 124; the third finds the limit passed, so it rotates first and "3" starts a new file.
  Writer writer(path_, Options{.max_size = 100});
  const std::string line(60, 'a');
  ASSERT_TRUE(writer.Write(line + "1\n"));
  ASSERT_TRUE(writer.Write(line + "2\n")) << "below the limit before this write: no rotation";
  // Taken just before the write that rotates, so that the time in the backup's name can be
  // compared with it.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(writer.Write("3\n"));

  if (old_tz != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  // Nothing waits and the writer is still open here, so compression must be complete by the time
  // Write returns.
  EXPECT_TRUE(Backups(false).empty());
  const auto gz = Backups(true);
  ASSERT_EQ(gz.size(), 1U) << fmt::format("{}", fmt::join(Names(), " "));
  auto parsed = internal::ParseBackup("update.S-1-5-18.log", gz[0]);
  ASSERT_TRUE(parsed);
  // The zone set above is 5 h 45 min ahead of UTC, so a name made from local time would miss this
  // 5 s window by hours. The absolute difference also admits a name whose time was cut to slightly
  // before the sample.
  EXPECT_LT(std::chrono::abs(parsed->time - before), std::chrono::seconds(5)) << gz[0];
  EXPECT_EQ(ReadHostLog(machine_.Host(kDir) / gz[0]), line + "1\n" + line + "2\n");
  EXPECT_EQ(machine_.ReadFile(kLog), "3\n");
}

TEST_F(RotatingWriterTest, RotationKeepsFiveBackupsAndLosesNoLineOfTheKeptOnes) {
  Writer writer(path_, Options{.max_size = 1000});
  const int kLines = 400;  // about 12 rotations
  // A line is 31 bytes, so 33 lines (1023 bytes) pass the limit and the next write rotates. 400
  // lines give 12 rotations with 4 lines left in the current file; five backups and that file hold
  // 169 lines, starting at 0231.
  for (int i = 0; i < kLines; ++i) ASSERT_TRUE(writer.Write(fmt::format("line {:04} {}\n", i, std::string(20, '.'))));

  EXPECT_EQ(Backups(true).size(), 5U) << fmt::format("{}", fmt::join(Names(), " "));
  EXPECT_TRUE(Backups(false).empty());
  // The kept files hold the last lines without a gap.
  auto lines = Lines();
  // The numbers are zero-padded to four digits, so text order is number order.
  std::sort(lines.begin(), lines.end());
  ASSERT_FALSE(lines.empty());
  // The start is read from the data, which keeps the test independent of where rotations fall.
  // With the count equal to kLines - first and each line checked in turn, a gap, a duplicate or a
  // missing tail fails.
  const int first = std::stoi(lines.front().substr(5, 4));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines - first));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], fmt::format("line {:04} {}", first + static_cast<int>(i), std::string(20, '.')));
  }
}

// Several processes append to one file through their own writers while it
// rotates: every line arrives once and whole.
TEST_F(RotatingWriterTest, ProcessesSharingTheFileLoseNoLineThroughRotations) {
  constexpr int kProcesses = 4;
  constexpr int kLinesEach = 1500;
  // The lines of all writers are counted below, which works only if no backup is pruned:
  // max_backups 0 keeps them all.
  const Options options{.max_size = 8 * 1024, .max_backups = 0};
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Writer writer(path_, options);
      // Failures are counted and passed on in the exit status, because a gtest assertion failing
      // in the child would not reach the parent.
      int failures = 0;
      for (int i = 0; i < kLinesEach; ++i) {
        if (!writer.Write(fmt::format("writer {} line {:05} {}\n", p, i, std::string(p * 7 + 10, 'x')))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Lines are 31, 38, 45 and 52 bytes for writers 0 to 3, about 249,000 bytes in all. At 8 KiB a
  // file that is around 30 rotations, so 10 is a loose lower bound.
  EXPECT_GT(Backups(true).size(), 10U);
  EXPECT_TRUE(Backups(false).empty());
  const std::regex shape(R"(writer (\d) line (\d{5}) (x+))");
  std::map<int, std::vector<int>> seen;
  for (const auto& line : Lines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn or mixed line: " << line;
    const int p = std::stoi(m[1]);
    // The run of x has a fixed length per writer, for example 24 for writer 2, so a line cut short
    // or joined with another shows even when it still fits the pattern.
    EXPECT_EQ(m[3].length(), static_cast<std::size_t>(p * 7 + 10)) << line;
    seen[p].push_back(std::stoi(m[2]));
  }
  for (int p = 0; p < kProcesses; ++p) {
    // A writer without lines gets an empty list here and fails the count check. After sorting, the
    // right count and got[i] == i together rule out both losses and duplicates.
    auto& got = seen[p];
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLinesEach)) << "writer " << p;
    for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "writer " << p;
  }
}

}  // namespace
}  // namespace rotatelog
