// The rotating writer as SYSTEM in a folder where every user may add files
// (ProgramData's record): what a standard user plants at the names of its
// log, its lock or its backups, before the first line or between lines, is
// never written, read or compressed through, and every line still arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/path/localpath/localpath.h"
#include "pkg/rotatelog/backups.h"
#include "pkg/rotatelog/rotatelog.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "testing/log_files.h"
#include "testing/scratch_machine.h"

namespace rotatelog {
namespace {

namespace fs = platform::fs;
namespace security = platform::security;
namespace stdfs = std::filesystem;
using platform::machine::kSystemSid;

constexpr const char* kDir = "C:\\ProgramData\\Brand";
constexpr const char* kName = "update.S-1-5-18.log";
constexpr const char* kConfig = "C:\\Windows\\System32\\config.ini";
constexpr const char* kMissing = "C:\\Windows\\System32\\planted.dll";
constexpr const char* kSecret = "C:\\Users\\alice\\Documents\\secret.txt";

std::string InDir(std::string_view name) { return std::string(kDir) + "\\" + std::string(name); }
// A backup name of the log an hour old.
const std::string kBackup = internal::BackupName(kName, std::chrono::system_clock::now() - std::chrono::hours(1));

// A line of the writer: 61 bytes, so that two fill a file of 100.
std::string Line(int i) { return fmt::format("{:059}\n", i); }

class Fixture {
 public:
  Fixture() {
    auto info = platform::machine::Load(m_.Root());
    if (!info) throw std::runtime_error(info.error().Message());
    mallory_ = info->FindAccountByName("mallory")->sid;
    m_.WriteFile(InDir("keep.txt"), "x");  // the folder, as ProgramData passes on
    m_.WriteFile(kConfig, "[boot]\n");
    m_.WriteFile(kSecret, "alice's secret\n");
    m_.RunAs(kSystemSid, true);
  }

  // Runs `step` as mallory, then goes back to SYSTEM.
  void AsMallory(const std::function<void()>& step) const {
    m_.RunAs(mallory_, false);
    step();
    m_.RunAs(kSystemSid, true);
  }
  void MalloryLinks(std::string_view name, const char* target) const {
    AsMallory([&] { ASSERT_TRUE(fs::CreateSymbolicLink(InDir(name), target)); });
  }
  void MalloryWrites(std::string_view name, std::string_view content) const {
    AsMallory([&] {
      auto f = fs::OpenFile(InDir(name), fs::kWrite | fs::kCreate);
      ASSERT_TRUE(f) << f.error().Message();
      ASSERT_TRUE(f->Write(content));
    });
  }

  [[nodiscard]] const testing_support::ScratchMachine& Machine() const { return m_; }
  [[nodiscard]] stdfs::path Host(std::string_view p) const { return m_.Host(p); }
  [[nodiscard]] const std::string& MallorySid() const { return mallory_; }

 private:
  testing_support::ScratchMachine m_{{.users = {"alice", "mallory"}, .admins = {"alice"}}};
  std::string mallory_;
};

// SYSTEM's writer as the updater sets it up.
Options SystemOptions() {
  security::SecurityDescriptor record;
  record.has_dacl = true;
  record.dacl_protected = true;
  record.dacl = {{security::AceType::AccessAllowed, 0, security::kFileAllAccess, security::kSidLocalSystem},
                 {security::AceType::AccessAllowed, 0, security::kFileAllAccess, security::kSidAdministrators}};
  return Options{.max_size = 100,
                 .trusted_owners = {security::kSidLocalSystem, security::kSidAdministrators},
                 .log_record = record,
                 .lock_record = record};
}

struct Planted {
  std::string name;
  // Planted after the writer's first two lines (the log then full), else
  // before its first line.
  bool after_first_lines = false;
  std::function<void(const Fixture&)> plant;
  // What the planted entries held, found moved aside (a folder: "").
  std::vector<std::string> moved_aside = {};
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedAtTheWritersNames : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedAtTheWritersNames, IsNeverFollowedNorTakenAndEveryLineArrives) {
  const Planted& p = GetParam();
  const Fixture f;
  Writer writer(localpath::NewFromAbsolute(InDir(kName)), SystemOptions());
  int next = 0;
  if (p.after_first_lines) {
    for (; next < 2; ++next) ASSERT_TRUE(writer.Write(Line(next)));
  }
  p.plant(f);
  for (const int end = next + 5; next < end; ++next) {
    auto written = writer.Write(Line(next));
    ASSERT_TRUE(written) << written.error().Message();
  }

  EXPECT_EQ(f.Machine().ReadFile(kConfig), "[boot]\n") << "written through a link";
  std::error_code ec;
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(f.Host(kMissing), ec))) << "made through a link";
  EXPECT_EQ(f.Machine().ReadFile(kSecret), "alice's secret\n");
  // Every line once, in the writer's own files only: plain, SYSTEM's, closed
  // to other users.
  std::vector<std::string> lines;
  std::vector<std::string> aside;
  for (const auto& name : testutil::HostNames(f.Host(kDir))) {
    const std::string path = InDir(name);
    if (name.find(".untrusted-") != std::string::npos) {
      aside.push_back(testutil::ReadHostLog(f.Host(path)));
      continue;
    }
    if (!name.starts_with("update.S-1-5-18")) continue;
    ASSERT_FALSE(stdfs::is_symlink(f.Host(path), ec)) << name;
    ASSERT_TRUE(stdfs::is_regular_file(f.Host(path), ec)) << name;
    auto sd = security::GetNamedSecurityInfo(path);
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->owner, kSystemSid) << name;
    auto mallory_reads = security::AccessCheckForToken(path, security::kFileReadData, {f.MallorySid(), false, 1});
    EXPECT_FALSE(mallory_reads.value_or(true)) << name;
    if (name.ends_with(".lock")) continue;
    const std::string content = testutil::ReadHostLog(f.Host(path));
    EXPECT_EQ(content.find("secret"), std::string::npos) << name;
    for (std::size_t at = 0; at < content.size();) {
      const auto end = content.find('\n', at);
      lines.push_back(content.substr(at, end - at));
      at = end == std::string::npos ? content.size() : end + 1;
    }
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want;
  for (int i = 0; i < next; ++i) want.push_back(fmt::format("{:059}", i));
  EXPECT_EQ(lines, want);
  EXPECT_EQ(aside, p.moved_aside);
}

INSTANTIATE_TEST_SUITE_P(
    RotatingWriter, PlantedAtTheWritersNames,
    ::testing::Values(
        Planted{.name = "LinkAsTheLog", .plant = [](const Fixture& f) { f.MalloryLinks(kName, kConfig); }},
        Planted{.name = "DanglingLinkAsTheLog", .plant = [](const Fixture& f) { f.MalloryLinks(kName, kMissing); }},
        Planted{.name = "JunctionAsTheLog",
                .plant =
                    [](const Fixture& f) {
                      f.AsMallory([] { ASSERT_TRUE(fs::CreateJunction(InDir(kName), "C:\\Windows")); });
                    }},
        Planted{.name = "FolderAsTheLog",
                .plant = [](const Fixture& f) { f.AsMallory([] { ASSERT_TRUE(fs::Mkdir(InDir(kName))); }); },
                .moved_aside = {""}},
        Planted{.name = "HerFileAsTheLog",
                .plant = [](const Fixture& f) { f.MalloryWrites(kName, "her line\n"); },
                .moved_aside = {"her line\n"}},
        Planted{.name = "LinkAsTheLock",
                .plant = [](const Fixture& f) { f.MalloryLinks(std::string(kName) + ".lock", kMissing); }},
        Planted{.name = "HerFileAsTheLock",
                .plant = [](const Fixture& f) { f.MalloryWrites(std::string(kName) + ".lock", "hers"); },
                .moved_aside = {"hers"}},
        // Another writer has rotated the full log away; the name is free
        // until a writer makes the log again.
        Planted{.name = "LinkAsTheLogInTheGapOfARotation",
                .after_first_lines = true,
                .plant =
                    [](const Fixture& f) {
                      ASSERT_TRUE(fs::Rename(InDir(kName), InDir(kBackup)));
                      f.MalloryLinks(kName, kConfig);
                    }},
        Planted{.name = "LinkAsABackup",
                .after_first_lines = true,
                .plant = [](const Fixture& f) { f.MalloryLinks(kBackup, kSecret); }},
        Planted{.name = "HerFileAsABackup",
                .after_first_lines = true,
                .plant = [](const Fixture& f) { f.MalloryWrites(kBackup, "her backup\n"); },
                .moved_aside = {"her backup\n"}},
        Planted{.name = "LinkAsTheCompressedBackupOfHerBackup",
                .after_first_lines = true,
                .plant =
                    [](const Fixture& f) {
                      f.MalloryWrites(kBackup, "her backup\n");
                      f.MalloryLinks(kBackup + ".gz", kConfig);
                    },
                .moved_aside = {"her backup\n"}},
        // A compression was interrupted: the plain backup is SYSTEM's.
        Planted{.name = "LinkAsTheCompressedBackupOfAnInterruptedCompression",
                .after_first_lines = true,
                .plant =
                    [](const Fixture& f) {
                      ASSERT_TRUE(fs::Rename(InDir(kName), InDir(kBackup)));
                      f.MalloryLinks(kBackup + ".gz", kConfig);
                    }}),
    [](const ::testing::TestParamInfo<Planted>& info) { return info.param.name; });

// The account a log is named for made its log and lock with its own runs; a
// run as SYSTEM for that account goes on in them, given to Administrators.
TEST(RotatingWriterTakeOver, FilesOfTheLogsOwnAccountAreTakenOverNotMovedAside) {
  const Fixture f;
  const std::string name = "update." + f.MallorySid() + ".log";
  f.MalloryWrites(name, "her earlier line\n");
  f.MalloryWrites(name + ".lock", "");
  Options options = SystemOptions();
  options.taken_over_owner = f.MallorySid();
  Writer writer(localpath::NewFromAbsolute(InDir(name)), options);
  ASSERT_TRUE(writer.Write("system's line\n"));

  EXPECT_EQ(f.Machine().ReadFile(InDir(name)), "her earlier line\nsystem's line\n");
  for (const auto& file : {name, name + ".lock"}) {
    auto sd = security::GetNamedSecurityInfo(InDir(file));
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->owner, security::kSidAdministrators) << file;
  }
  for (const auto& entry : testutil::HostNames(f.Host(kDir))) {
    EXPECT_EQ(entry.find(".untrusted-"), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace rotatelog
