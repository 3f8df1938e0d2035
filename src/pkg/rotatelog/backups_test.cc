/*
 * Checks backup names as plain strings, then pruning and renaming on files in a scratch machine's
 * folder. Times are fixed values passed in as now, so the age and count limits do not depend on
 * the clock. The PruneTest cases compare the folder's whole listing, so a file wrongly kept,
 * removed or renamed makes them fail.
 */
#include "pkg/rotatelog/backups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "testing/log_files.h"
#include "testing/scratch_machine.h"

namespace rotatelog::internal {
namespace {

using namespace std::chrono_literals;
using localpath::LPath;
using localpath::NewFromAbsolute;

// sys_days counts in UTC, as the stamps in the names do, so the result does not depend on the
// machine's time zone.
Time At(int year, int month, int day, int h, int m, int s, int ms) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / month / day) + hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

TEST(BackupNameTest, CarriesTheUtcTimeBeforeTheExtension) {
  const Time t = At(2026, 12, 17, 4, 5, 6, 7);
  EXPECT_EQ(BackupName("update.S-1-5-18.log", t), "update.S-1-5-18-2026-12-17T04-05-06.007.log");
  EXPECT_EQ(BackupName("zarvo-vss.log", t), "zarvo-vss-2026-12-17T04-05-06.007.log");
  // Without a dot there is no extension, and the name ends with the stamp.
  EXPECT_EQ(BackupName("noext", t), "noext-2026-12-17T04-05-06.007");
}

TEST(BackupNameTest, RecognisesOnlyThisLogsBackups) {
  const std::string base = "update.S-1-5-21-1.log";
  struct Case {
    std::string name;
    bool backup;
    bool compressed;
  };
  // A plain backup of this base has 45 characters: 17 for the stem, 1 for the '-', 23 for the
  // stamp and 4 for ".log". The longer SID gives 50 after ".gz" is cut, and the stamp without
  // milliseconds gives 41. The 'X' and ".txt" cases have the right length and fail on their
  // content.
  const Case cases[] = {
      {"update.S-1-5-21-1-2026-12-17T04-05-06.007.log", true, false},
      {"update.S-1-5-21-1-2026-12-17T04-05-06.007.log.gz", true, true},
      {"update.S-1-5-21-1.log", false, false},
      {"update.S-1-5-21-1.log.lock", false, false},
      // Another user whose SID starts with this one's.
      {"update.S-1-5-21-1-1001-2026-12-17T04-05-06.007.log.gz", false, false},
      {"update.S-1-5-21-1-1001.log", false, false},
      {"update.S-1-5-21-1-2026-12-17T04-05-06.log", false, false},
      {"update.S-1-5-21-1-2026-12-17X04-05-06.007.log", false, false},
      {"update.S-1-5-21-1-2026-12-17T04-05-06.007.txt", false, false},
  };
  for (const auto& c : cases) {
    auto parsed = ParseBackup(base, c.name);
    EXPECT_EQ(parsed.has_value(), c.backup) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->compressed, c.compressed) << c.name;
      EXPECT_EQ(parsed->time, At(2026, 12, 17, 4, 5, 6, 7)) << c.name;
    }
  }
}

class PruneTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kDir = "C:\\ProgramData\\Brand";
  const LPath log_ = NewFromAbsolute(kDir, {"update.S-1-5-18.log"});
  // SYSTEM's log, pruned as SYSTEM.
  PruneTest() { machine_.RunAs(platform::machine::kSystemSid, true); }

  void Put(const std::string& name, const std::string& content = "line\n") const {
    machine_.WriteFile(std::string(kDir) + "\\" + name, content);
  }
  std::vector<std::string> Names() const { return testutil::HostNames(machine_.Host(kDir)); }
  // The log's folder, opened by handle as the writer opens it.
  static platform::fs::Folder Dir() {
    auto folder = platform::fs::Folder::Open(kDir);
    // ASSERT macros need a function returning void, so a failure is thrown instead, which
    // GoogleTest reports as a failed test.
    if (!folder) throw std::runtime_error(folder.error().Message());
    return std::move(*folder);
  }

  testing_support::ScratchMachine machine_;
};

TEST_F(PruneTest, KeepsTheNewestBackupsYoungerThanTheLimitAndCompressesThem) {
  const Time now = At(2026, 6, 1, 12, 0, 0, 0);
  Put("update.S-1-5-18.log");
  Put("update.S-1-5-18.log.lock", "");
  // The only plain backup without a ".gz" twin; it must come out compressed with its content
  // intact.
  Put("update.S-1-5-18-2026-05-31T00-00-00.000.log", "newest\n");
  Put("update.S-1-5-18-2026-05-30T00-00-00.000.log.gz");
  Put("update.S-1-5-18-2026-05-29T00-00-00.000.log.gz");
  // Left over by an interrupted compression: counts once, compressed again.
  Put("update.S-1-5-18-2026-05-28T00-00-00.000.log", "whole\n");
  Put("update.S-1-5-18-2026-05-28T00-00-00.000.log.gz", "torn");
  Put("update.S-1-5-18-2026-01-01T00-00-00.000.log.gz");  // 151 days old
  Put("update.S-1-5-18-2025-12-01T00-00-00.000.log.gz");  // sixth and old
  Put("update.S-1-5-21-9-2020-01-01T00-00-00.000.log.gz");  // another user's
  Put("notes.txt");

  // The May 28 pair counts as one name, so only four names are kept and the count limit is not
  // reached. The January and December backups go because of their age.
  Prune(Dir(), log_.Base(), Options{}, Trust{}, now);

  std::vector<std::string> expected = {
      "notes.txt",
      "update.S-1-5-18-2026-05-28T00-00-00.000.log.gz",
      "update.S-1-5-18-2026-05-29T00-00-00.000.log.gz",
      "update.S-1-5-18-2026-05-30T00-00-00.000.log.gz",
      "update.S-1-5-18-2026-05-31T00-00-00.000.log.gz",
      "update.S-1-5-18.log",
      "update.S-1-5-18.log.lock",
      "update.S-1-5-21-9-2020-01-01T00-00-00.000.log.gz",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
  const auto host = machine_.Host(kDir);
  EXPECT_EQ(testutil::ReadHostLog(host / "update.S-1-5-18-2026-05-31T00-00-00.000.log.gz"), "newest\n");
  // Reading "whole" rather than "torn" shows that the plain file was compressed again over the
  // unfinished ".gz".
  EXPECT_EQ(testutil::ReadHostLog(host / "update.S-1-5-18-2026-05-28T00-00-00.000.log.gz"), "whole\n");
}

TEST_F(PruneTest, CountLimitKeepsTheNewestFive) {
  const Time now = At(2026, 6, 1, 12, 0, 0, 0);
  // The backups are already compressed, so pruning can only delete them and the remaining names
  // stay comparable.
  for (int day = 1; day <= 8; ++day) Put(BackupName(log_.Base(), At(2026, 5, day, 0, 0, 0, 0)) + ".gz");

  Prune(Dir(), log_.Base(), Options{}, Trust{}, now);

  std::vector<std::string> expected;
  // Taken newest first, days 8 to 4 fill the five places, and days 3 to 1 are deleted.
  for (int day = 4; day <= 8; ++day) expected.push_back(BackupName(log_.Base(), At(2026, 5, day, 0, 0, 0, 0)) + ".gz");
  EXPECT_EQ(Names(), expected);
}

TEST_F(PruneTest, MoveToBackupNeverReusesATakenName) {
  const Time t = At(2026, 6, 1, 12, 0, 0, 0);
  // Only the ".gz" form of the first candidate exists, so a rename to the plain name would have
  // succeeded; the separate check for ".gz" has to catch it.
  Put(BackupName(log_.Base(), t) + ".gz", "earlier\n");
  Put("update.S-1-5-18.log", "full\n");

  ASSERT_TRUE(MoveToBackup(Dir(), log_.Base(), t));

  // The earlier backup keeps its name, and the log moves to the stamp one millisecond later,
  // 12-00-00.001.
  EXPECT_EQ(Names(), (std::vector<std::string>{BackupName(log_.Base(), t) + ".gz",
                                               BackupName(log_.Base(), t + 1ms)}));
}

}  // namespace
}  // namespace rotatelog::internal
