// The update logs in the brand's ProgramData folder, where every user may add
// files: what a standard user plants there (a link, a junction, a file of his
// own) before or between runs of the real ZarvoUpdate as SYSTEM is never
// written, read or compressed through; the folder goes back to Administrators
// whoever made it; each log is its account's own. Runs use -test, which sets
// up the log, writes the start line and ends.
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

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/log_files.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"

namespace {

namespace fs = platform::fs;
namespace security = platform::security;
namespace stdfs = std::filesystem;
using platform::machine::kSystemSid;
using platform::process::ProcessIdentity;
using testing_support::UpdaterMachine;

constexpr const char* kConfig = "C:\\Windows\\System32\\config.ini";
constexpr const char* kConfigText = "[boot]\nsafe=1\n";
constexpr const char* kMissingDll = "C:\\Windows\\System32\\planted.dll";
constexpr const char* kSecret = "C:\\Users\\alice\\Documents\\secret.txt";
constexpr const char* kSecretText = "alice's secret\n";
constexpr const char* kNotes = "C:\\Users\\bob\\Documents\\notes.txt";
constexpr const char* kNotesText = "bob's notes\n";
constexpr const char* kStartLine = "Starting ZarvoUpdate version=";

std::string Dir() { return UpdaterMachine::ProgramData(); }
std::string InDir(std::string_view name) { return Dir() + "\\" + std::string(name); }
std::string LogName(std::string_view sid) { return fmt::format("update.{}.log", sid); }

// The name of a backup of SYSTEM's log rotated an hour ago.
std::string RecentBackupName() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(1));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("update.S-1-5-18-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.000.log", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
const std::string kBackup = RecentBackupName();

// A machine with the updater installed, alice (administrator), bob and
// mallory (standard users), all logged on; a system file, alice's and bob's
// documents.
class LogsMachine {
 public:
  LogsMachine() {
    auto mallory = security::AddAccount(m_.Machine().Root(), "mallory", false);
    if (!mallory) throw std::runtime_error(mallory.error().Message());
    mallory_ = mallory->sid;
    bob_session_ = security::Logon(m_.Machine().Root(), "bob").value_or(0);
    mallory_session_ = security::Logon(m_.Machine().Root(), "mallory").value_or(0);
    m_.Machine().WriteFile(kConfig, kConfigText);
    m_.Machine().WriteFile(kSecret, kSecretText);
    m_.Machine().WriteFile(kNotes, kNotesText);
  }

  [[nodiscard]] const UpdaterMachine& Updater() const { return m_; }
  [[nodiscard]] const testing_support::ScratchMachine& Machine() const { return m_.Machine(); }
  [[nodiscard]] ProcessIdentity Bob() const { return {m_.BobSid(), false, bob_session_}; }
  [[nodiscard]] ProcessIdentity Mallory() const { return {mallory_, false, mallory_session_}; }
  [[nodiscard]] const std::string& MallorySid() const { return mallory_; }

  // A run of the updater with -test as `who`; it must end with 0.
  void RunTest(const ProcessIdentity& who) const {
    const auto ran = m_.Run(who, {"-test"});
    EXPECT_EQ(ran.code, 0) << ran.output;
  }

  // Runs `step` as the standard user `sid` (the test's own process acting
  // for him through the platform layer), then goes back to alice.
  void As(const std::string& sid, const std::function<void()>& step) const {
    m_.Machine().RunAs(sid, false);
    step();
    m_.Machine().RunAs(m_.AliceSid(), false);
  }

  [[nodiscard]] stdfs::path Host(std::string_view path) const { return m_.Machine().Host(path); }
  [[nodiscard]] bool IsLink(std::string_view path) const {
    std::error_code ec;
    return stdfs::is_symlink(Host(path), ec);
  }
  [[nodiscard]] bool Exists(std::string_view path) const {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(Host(path), ec));
  }
  // The owner of the file at `path` itself (a link is reported as such).
  [[nodiscard]] std::string Owner(std::string_view path) const {
    if (IsLink(path)) return "<a link>";
    auto sd = security::GetNamedSecurityInfo(path);
    return sd ? sd->owner : sd.error().Message();
  }
  // Whether the account `who` may open the file at `path` with `rights`.
  [[nodiscard]] bool May(const ProcessIdentity& who, std::string_view path, std::uint32_t rights) const {
    auto granted = security::AccessCheckForToken(path, rights, who);
    return granted && *granted;
  }
  // The names of the regular files in the brand's folder (links left out)
  // whose content, gunzipped, holds `text`.
  [[nodiscard]] std::vector<std::string> FilesHolding(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(Host(Dir()))) {
      if (e.is_symlink() || !e.is_regular_file()) continue;
      if (rotatelog::testutil::ReadHostLog(e.path()).find(text) != std::string::npos) {
        out.push_back(e.path().filename().string());
      }
    }
    return out;
  }
  // Makes SYSTEM's log as full as the size limit, so that the next line
  // rotates it (a user makes it so by having SYSTEM log what he wrote).
  void FillSystemLog() const {
    std::error_code ec;
    stdfs::resize_file(Host(InDir(LogName(kSystemSid))), 100ULL * 1024 * 1024, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

 private:
  UpdaterMachine m_;
  std::string mallory_;
  std::uint32_t bob_session_ = 0;
  std::uint32_t mallory_session_ = 0;
};

// What a standard user plants, and when.
struct Plant {
  std::string name;
  // Before SYSTEM's first run (the folder made by bob's run), or between two
  // of its runs.
  bool after_first_system_run = false;
  // SYSTEM's log has reached the size limit before the run under test.
  bool full_log = false;
  // The planting, as `who` would do it through the platform layer (its
  // failure, a refusal, is part of the outcome and not checked here).
  std::function<void(const LogsMachine&)> plant;
  // Further checks after the run under test.
  std::function<void(const LogsMachine&)> check = {};
};

void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

class PlantedInTheLogFolder : public ::testing::TestWithParam<Plant> {};

TEST_P(PlantedInTheLogFolder, SystemRunWritesOnlyItsOwnLogAndLeavesThePlantedTargetsAlone) {
  const Plant& p = GetParam();
  const LogsMachine m;
  m.RunTest(m.Bob());  // bob's run makes the brand's folder, as his -install does
  if (p.after_first_system_run) m.RunTest(UpdaterMachine::System());
  if (p.full_log) m.FillSystemLog();
  p.plant(m);

  m.RunTest(UpdaterMachine::System());

  EXPECT_EQ(m.Machine().ReadFile(kConfig), kConfigText) << "a system file written through a link";
  EXPECT_FALSE(m.Exists(kMissingDll)) << "a file made through a link";
  EXPECT_EQ(m.Machine().ReadFile(kSecret), kSecretText);
  EXPECT_EQ(m.FilesHolding("alice's secret"), std::vector<std::string>{}) << "alice's document copied into a log";
  const std::string log = InDir(LogName(kSystemSid));
  EXPECT_EQ(m.Owner(log), kSystemSid);
  const auto lines = m.Updater().LogLines(kSystemSid);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(kStartLine), std::string::npos) << lines.back();
  if (p.check) p.check(m);
}

// A symbolic link as mallory makes it.
std::function<void(const LogsMachine&)> MalloryLinks(std::string name, std::string target) {
  return [name, target](const LogsMachine& m) {
    m.As(m.MallorySid(), [&] { (void)fs::CreateSymbolicLink(InDir(name), target); });
  };
}

// The file planted at SYSTEM's log's name was moved aside as it was, and
// none of its lines is in SYSTEM's log.
std::function<void(const LogsMachine&)> HerFileMovedAsideUntouched(std::string content) {
  return [content](const LogsMachine& m) {
    for (const auto& line : m.Updater().LogLines(kSystemSid)) {
      EXPECT_EQ(line.find(content.substr(0, content.size() - 1)), std::string::npos) << "the planted file taken as the log";
    }
    std::vector<std::string> aside;
    for (const auto& e : stdfs::directory_iterator(m.Host(Dir()))) {
      if (e.path().filename().string().starts_with(LogName(kSystemSid) + ".untrusted-")) {
        aside.push_back(rotatelog::testutil::ReadHostLog(e.path()));
      }
    }
    EXPECT_EQ(aside, std::vector<std::string>{content});
  };
}

// bob, who made the folder, swaps SYSTEM's file `name` for a link.
std::function<void(const LogsMachine&)> BobSwaps(std::string name, std::string target) {
  return [name, target](const LogsMachine& m) {
    m.As(m.Updater().BobSid(), [&] {
      if (fs::Remove(InDir(name))) (void)fs::CreateSymbolicLink(InDir(name), target);
    });
  };
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PlantedInTheLogFolder,
    ::testing::Values(
        Plant{.name = "LinkAsTheLogBeforeTheFirstRun", .plant = MalloryLinks(LogName(kSystemSid), kConfig)},
        Plant{.name = "DanglingLinkAsTheLogBeforeTheFirstRun", .plant = MalloryLinks(LogName(kSystemSid), kMissingDll)},
        Plant{.name = "LinkAsTheLockBeforeTheFirstRun",
              .plant = MalloryLinks(LogName(kSystemSid) + ".lock", kMissingDll)},
        Plant{.name = "JunctionAsTheLogBeforeTheFirstRun",
              .plant =
                  [](const LogsMachine& m) {
                    m.As(m.MallorySid(), [] { (void)fs::CreateJunction(InDir(LogName(kSystemSid)), "C:\\Windows"); });
                  }},
        Plant{.name = "OwnFileAsTheLogBeforeTheFirstRun",
              .plant =
                  [](const LogsMachine& m) {
                    m.As(m.MallorySid(), [] {
                      auto f = fs::OpenFile(InDir(LogName(kSystemSid)), fs::kWrite | fs::kCreate);
                      if (f) (void)f->Write("mallory's line\n");
                    });
                  },
              .check = HerFileMovedAsideUntouched("mallory's line\n")},
        // The folder's maker owns what he makes there without a record of its
        // own: his file stays his when SYSTEM takes the folder back.
        Plant{.name = "FolderMakersOwnFileAsTheLogBeforeTheFirstRun",
              .plant =
                  [](const LogsMachine& m) {
                    m.As(m.Updater().BobSid(), [] {
                      auto f = fs::OpenFile(InDir(LogName(kSystemSid)), fs::kWrite | fs::kCreate);
                      if (f) (void)f->Write("bob's line\n");
                    });
                  },
              .check = HerFileMovedAsideUntouched("bob's line\n")},
        Plant{.name = "LinkSwappedForTheLogByTheFoldersMaker",
              .after_first_system_run = true,
              .plant = BobSwaps(LogName(kSystemSid), kConfig)},
        Plant{.name = "LinkSwappedForTheLockByTheFoldersMaker",
              .after_first_system_run = true,
              .plant = BobSwaps(LogName(kSystemSid) + ".lock", kMissingDll)},
        Plant{.name = "LinkAsABackupBeforeARotation",
              .after_first_system_run = true,
              .full_log = true,
              .plant = MalloryLinks(kBackup, kSecret),
              .check =
                  [](const LogsMachine& m) {
                    EXPECT_FALSE(m.Exists(InDir(kBackup))) << "the link stays";
                    EXPECT_FALSE(m.Exists(InDir(kBackup + ".gz")));
                  }},
        Plant{.name = "LinkAsACompressedBackupBeforeARotation",
              .after_first_system_run = true,
              .full_log = true,
              .plant =
                  [](const LogsMachine& m) {
                    m.As(m.MallorySid(), [] {
                      auto f = fs::OpenFile(InDir(kBackup), fs::kWrite | fs::kCreate);
                      if (f) (void)f->Write("mallory's backup\n");
                      (void)fs::CreateSymbolicLink(InDir(kBackup + ".gz"), kConfig);
                    });
                  },
              .check =
                  [](const LogsMachine& m) {
                    EXPECT_FALSE(m.IsLink(InDir(kBackup + ".gz"))) << "the link stays";
                  }}),
    [](const ::testing::TestParamInfo<Plant>& info) { return info.param.name; });

// bob's runs made the folder; once SYSTEM has run, Administrators own it and
// bob cannot take SYSTEM's files away; each log is readable by its account,
// SYSTEM and Administrators only; bob's own runs still write his log.
TEST(LogFolder, SystemRunTakesTheFolderBackAndEachLogIsItsAccountsOwn) {
  const LogsMachine m;
  m.RunTest(m.Bob());
  m.RunTest(UpdaterMachine::System());
  m.RunTest(m.Bob());

  EXPECT_EQ(m.Owner(Dir()), security::kSidAdministrators);
  const std::string system_log = InDir(LogName(kSystemSid));
  const std::string bob_log = InDir(LogName(m.Updater().BobSid()));
  m.As(m.Updater().BobSid(), [&] {
    EXPECT_FALSE(fs::Remove(system_log)) << "bob removed SYSTEM's log";
    EXPECT_FALSE(fs::Remove(system_log + ".lock")) << "bob removed SYSTEM's lock";
    EXPECT_FALSE(security::SetNamedSecurityInfo(Dir(), security::kDaclSecurityInformation,
                                                security::AllowOnly(m.Updater().BobSid(), {}, {m.Updater().BobSid()},
                                                                    true)))
        << "bob changed the folder's record";
  });

  const auto alice_elevated = m.Updater().Alice(true);
  struct Case {
    std::string path;
    ProcessIdentity who;
    std::uint32_t rights;
    bool granted;
  };
  const Case cases[] = {
      {system_log, m.Bob(), security::kFileReadData, false},
      {system_log, m.Mallory(), security::kFileReadData, false},
      {system_log, m.Updater().Alice(false), security::kFileReadData, false},
      {system_log, alice_elevated, security::kFileReadData | security::kFileWriteData, true},
      {system_log, UpdaterMachine::System(), security::kFileReadData | security::kFileWriteData, true},
      {bob_log, m.Bob(), security::kFileReadData | security::kFileAppendData, true},
      {bob_log, m.Mallory(), security::kFileReadData, false},
      {bob_log, m.Updater().Alice(false), security::kFileReadData, false},
      {bob_log, alice_elevated, security::kFileReadData, true},
      {bob_log + ".lock", m.Mallory(), security::kFileReadData, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.May(c.who, c.path, c.rights), c.granted) << c.path << " for " << c.who.sid << " rights " << c.rights;
  }

  const auto bob_lines = m.Updater().LogLines(m.Updater().BobSid());
  EXPECT_EQ(std::count_if(bob_lines.begin(), bob_lines.end(),
                          [](const std::string& l) { return l.find(kStartLine) != std::string::npos; }),
            2)
      << "both of bob's runs logged";
}

// mallory plants SYSTEM's lock before its first run and holds it without
// sharing, so that it cannot be moved aside: SYSTEM's run does not wait for
// her (a minute a line), it logs to its own log at once and ends while she
// still holds her file; once she lets go, the next run moves it aside.
TEST(LogFolder, LockAnotherAccountPlantedAndHoldsDoesNotHoldUpSystemsRun) {
  const LogsMachine m;
  m.RunTest(m.Bob());
  const std::string lock = InDir(LogName(kSystemSid) + ".lock");
  fs::File held;
  m.As(m.MallorySid(), [&] {
    auto made = fs::OpenFile(lock, fs::kWrite | fs::kCreate);
    ASSERT_TRUE(made) << made.error().Message();
    ASSERT_TRUE(made->Write("mallory's lock\n"));
    ASSERT_TRUE(made->Close());
    auto hold = fs::HoldExclusive(lock);
    ASSERT_TRUE(hold) << hold.error().Message();
    held = std::move(*hold);
  });
  ASSERT_TRUE(held.IsOpen());

  auto run = m.Updater().Start(UpdaterMachine::System(), {"-test"});
  ASSERT_TRUE(run) << run.error().Message();
  const bool ended = testing_support::WaitFor([&] { return !m.Updater().UpdaterRunning(); }, std::chrono::seconds(50));
  if (!ended) m.Updater().EndRuns();
  EXPECT_TRUE(ended) << "SYSTEM's run waited for the lock mallory holds";
  auto lines = m.Updater().LogLines(kSystemSid);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(kStartLine), std::string::npos) << lines.back();
  EXPECT_EQ(m.Owner(InDir(LogName(kSystemSid))), kSystemSid);
  EXPECT_EQ(m.Owner(lock), m.MallorySid()) << "moved aside while she held it";

  ASSERT_TRUE(held.Close());
  m.RunTest(UpdaterMachine::System());
  EXPECT_EQ(m.Owner(lock), kSystemSid);
  std::vector<std::string> aside;
  for (const auto& e : stdfs::directory_iterator(m.Host(Dir()))) {
    if (e.path().filename().string().starts_with(LogName(kSystemSid) + ".lock.untrusted-")) {
      aside.push_back(rotatelog::testutil::ReadHostLog(e.path()));
    }
  }
  EXPECT_EQ(aside, std::vector<std::string>{"mallory's lock\n"});
  lines = m.Updater().LogLines(kSystemSid);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(kStartLine) != std::string::npos; }),
            2)
      << "both of SYSTEM's runs logged";
}

// A log bob's runs wrote before this version (no record of its own: owned
// by bob as the folder's maker) stays his to write after SYSTEM has taken
// the folder back, and his next run keeps it from other users.
TEST(LogFolder, UsersLogFromAnEarlierVersionStaysHisAfterASystemRun) {
  const LogsMachine m;
  m.As(m.Updater().BobSid(), [] { ASSERT_TRUE(fs::MkdirAll(Dir())); });
  const std::string bob_log = InDir(LogName(m.Updater().BobSid()));
  m.Machine().WriteFile(bob_log, "an earlier version's line\n");
  m.RunTest(UpdaterMachine::System());
  m.RunTest(m.Bob());

  const auto lines = m.Updater().LogLines(m.Updater().BobSid());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "an earlier version's line");
  EXPECT_NE(lines.back().find(kStartLine), std::string::npos) << lines.back();
  EXPECT_FALSE(m.May(m.Mallory(), bob_log, security::kFileReadData));
}

// A standard user's own run writes his log as before, but never through a
// link another user planted there.
struct UserPlant {
  std::string name;
  std::string link;    // name in the brand's folder
  std::string target;  // what it leads to
};

void PrintTo(const UserPlant& p, std::ostream* os) { *os << p.name; }

class PlantedForAUsersRun : public ::testing::TestWithParam<UserPlant> {};

TEST_P(PlantedForAUsersRun, UsersRunDoesNotWriteThroughIt) {
  const UserPlant& p = GetParam();
  const LogsMachine m;
  m.RunTest(UpdaterMachine::System());
  const std::string link = fmt::format(fmt::runtime(p.link), m.Updater().BobSid());
  m.As(m.MallorySid(), [&] { ASSERT_TRUE(fs::CreateSymbolicLink(InDir(link), p.target)); });

  m.RunTest(m.Bob());

  EXPECT_EQ(m.Machine().ReadFile(kNotes), kNotesText);
  EXPECT_FALSE(m.Exists("C:\\Users\\bob\\Documents\\made.txt"));
}

INSTANTIATE_TEST_SUITE_P(Logs, PlantedForAUsersRun,
                         ::testing::Values(UserPlant{"LinkAsHisLog", "update.{}.log", kNotes},
                                           UserPlant{"DanglingLinkAsHisLog", "update.{}.log",
                                                     "C:\\Users\\bob\\Documents\\made.txt"},
                                           UserPlant{"LinkAsHisLock", "update.{}.log.lock",
                                                     "C:\\Users\\bob\\Documents\\made.txt"}),
                         [](const ::testing::TestParamInfo<UserPlant>& info) { return info.param.name; });

}  // namespace
