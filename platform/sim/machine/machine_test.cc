// The machine root, machine.json, creating a machine and rebooting it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <tuple>

#include "platform/fs.h"
#include "platform/osversion.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::machine {
namespace {

namespace stdfs = std::filesystem;
using sim::testutil::CodeOf;
using sim::testutil::TextOf;

TEST(MachineRootTest, ComesFromTheEnvironmentOrFailsClearly) {
  testing_support::ScratchMachine machine;
  // The scratch machine must have set the variable itself, since this program has no machine root
  // above it to fall back on.
  EXPECT_EQ(Root().value(), machine.Root());

  ::setenv(kMachineEnv, "/nonexistent/zarvo", 1);
  EXPECT_EQ(TextOf(Root()), "no simulated machine: ZARVO_MACHINE=/nonexistent/zarvo holds no machine.json");
  ::unsetenv(kMachineEnv);
  // This test program does not lie inside a machine root.
  EXPECT_EQ(TextOf(Root()), "no simulated machine: set ZARVO_MACHINE or run from inside a machine root");
  // File calls need a machine root too, so this fails while the variable is unset, though the
  // scratch machine does hold the folder. Once the variable is back, the same call succeeds.
  EXPECT_FALSE(fs::Stat("C:\\Windows"));
  ::setenv(kMachineEnv, machine.Root().c_str(), 1);
  EXPECT_TRUE(fs::Stat("C:\\Windows"));
}

// Checks what Create leaves behind, on disk and in machine.json, for two users of whom one is
// administrator and logged on.
TEST(MachineCreateTest, LaysOutDriveCAccountsAndTheConsoleSession) {
  CreateOptions options;
  options.users = {"alice", "bob"};
  options.admins = {"bob"};
  options.logged_on = "bob";
  options.consent = "deny";
  testing_support::ScratchMachine machine(options);
  for (std::string_view dir :
       {"C:\\Windows\\System32", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
        "C:\\Users\\Public", "C:\\Users\\alice\\AppData\\Roaming", "C:\\Users\\bob\\AppData\\Local",
        "C:\\Users\\bob\\Desktop", "C:\\Users\\bob\\Documents", "C:\\Users\\alice\\AppData\\Local\\Temp",
        "C:\\Windows\\SystemTemp", "C:\\Windows\\Temp",
        "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Roaming",
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
        "C:\\Users\\alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"}) {
    // Goes through the host file system, so the result doesn't depend on the rights of the
    // simulated user.
    EXPECT_TRUE(stdfs::is_directory(machine.Host(dir))) << dir;
  }

  auto info = Load(machine.Root());
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->consent, "deny");
  // SYSTEM plus the two users; SYSTEM comes first because Create adds it before them.
  ASSERT_EQ(info->accounts.size(), 3u);
  const Account& system = info->accounts[0];
  EXPECT_EQ(system.sid, kSystemSid);
  EXPECT_EQ(system.profile, "C:\\Windows\\system32\\config\\systemprofile");
  // Upper case on purpose: account names are matched without regard to case.
  const Account* alice = info->FindAccountByName("ALICE");
  const Account* bob = info->FindAccountByName("bob");
  ASSERT_TRUE(alice && bob);
  std::smatch m;
  std::string alice_sid = alice->sid;
  // Captures the machine's prefix from alice's SID, so the next check can show that bob has the
  // same prefix and the next RID, 1002.
  ASSERT_TRUE(std::regex_match(alice_sid, m, std::regex(R"((S-1-5-21-\d+-\d+-\d+)-1001)"))) << alice->sid;
  EXPECT_EQ(bob->sid, m[1].str() + "-1002");
  EXPECT_FALSE(alice->admin);
  EXPECT_TRUE(bob->admin);
  EXPECT_EQ(alice->domain, "DESKTOP-SIM");
  EXPECT_EQ(bob->profile, "C:\\Users\\bob");
  ASSERT_NE(info->ConsoleSession(), nullptr);
  EXPECT_EQ(info->ConsoleSession()->sid, bob->sid);

  // Another machine has SIDs of its own.
  testing_support::ScratchMachine other;
  auto other_info = Load(other.Root());
  ASSERT_TRUE(other_info);
  // Both machines have an alice, so her SIDs can differ reliably only through the random prefix.
  EXPECT_NE(other_info->FindAccountByName("alice")->sid, alice->sid);
}

// The column names of a table of an SQLite file, in order; empty when it has none.
std::vector<std::string> Columns(const stdfs::path& db_file, const std::string& table) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // The table name is pasted into the SQL, so pass plain literals only. An unknown table yields
    // no rows and so an empty list.
    std::string sql = "SELECT name FROM pragma_table_info('" + table + "')";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQLite's text pointer lasts only until the next step, so the string is copied at once.
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
    }
    sqlite3_finalize(stmt);
  }
  // Runs after a failed open too, since a handle may exist then; closing a null handle does
  // nothing.
  sqlite3_close_v2(db);
  return out;
}

// Checks the stores that MakeNotificationStores writes for SYSTEM, for alice and for bob.
TEST(MachineCreateTest, EveryAccountHasANotificationDatabaseAndSettings) {
  CreateOptions options;
  options.users = {"alice", "bob"};
  testing_support::ScratchMachine machine(options);
  auto info = Load(machine.Root());
  ASSERT_TRUE(info);
  ASSERT_TRUE(security::Logon(machine.Root(), "bob"));  // loads his hive
  machine.RunAs(kSystemSid, true);  // reads every user's hive
  ASSERT_EQ(info->accounts.size(), 3u);
  for (const auto& account : info->accounts) {
    SCOPED_TRACE(account.name);
    const auto db =
        machine.Host(account.profile + "\\AppData\\Local\\Microsoft\\Windows\\Notifications\\wpndatabase.db");
    // A superset match lets the schema gain columns without breaking the test; only those named
    // here must stay.
    EXPECT_THAT(Columns(db, "Notification"), ::testing::IsSupersetOf({"Id", "HandlerId", "Group", "Payload"}));
    EXPECT_THAT(Columns(db, "NotificationHandler"), ::testing::IsSupersetOf({"RecordId", "PrimaryId"}));

    // Reads through the registry API rather than the store, so the keys are seen as a program
    // would see them.
    auto settings = registry::Key::OpenKey(
        registry::HKU, account.sid + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings",
        registry::KEY_READ);
    ASSERT_TRUE(settings) << settings.error().Message();
    auto names = settings->ReadSubKeyNames();
    ASSERT_TRUE(names);
    EXPECT_THAT(*names, ::testing::Contains("Windows.SystemToast.SecurityAndMaintenance"));
    auto app = registry::Key::OpenKey(*settings, "Microsoft.Windows.Explorer", registry::KEY_READ);
    ASSERT_TRUE(app);
    auto enabled = app->GetValue("Enabled");
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->type, registry::DWORD);
    // The fallback of 0 makes a failed read differ from the expected 1.
    EXPECT_EQ(app->GetIntegerValue("Enabled").value_or(0), 1u);
  }
}

TEST(MachineCreateTest, RefusesInconsistentOptionsAndAnExistingMachine) {
  testing_support::ScratchMachine machine;
  // The options don't matter here: Create looks for machine.json before it checks them.
  EXPECT_FALSE(Create(machine.Root(), {})) << "holds a machine already";
  auto try_create = [](CreateOptions options) {
    // The process id keeps test programs running side by side out of each other's folder. Removing
    // it after each try lets the next one start without a machine.json.
    stdfs::path dir = stdfs::temp_directory_path() / ("zarvo-create-" + std::to_string(::getpid()));
    auto made = Create(dir, options);
    stdfs::remove_all(dir);
    return made;
  };
  CreateOptions admin_not_user;
  admin_not_user.admins = {"mallory"};
  CreateOptions unknown_logon;
  unknown_logon.logged_on = "bob";
  CreateOptions twice;
  // Differ only in case, so they count as the same user given twice.
  twice.users = {"alice", "ALICE"};
  CreateOptions bad_consent;
  bad_consent.consent = "maybe";
  CreateOptions bad_name;
  // A backslash would split the profile path C:\Users\<name> into two folders, and CheckName
  // refuses it.
  bad_name.users = {"a\\b"};
  for (const auto& options : {admin_not_user, unknown_logon, twice, bad_consent, bad_name}) {
    EXPECT_FALSE(try_create(options));
  }
  // The counterpart to the failures above: with nobody logged on, the other defaults are accepted,
  // so an empty logged_on is a valid choice.
  CreateOptions nobody;
  nobody.logged_on.clear();
  EXPECT_TRUE(try_create(nobody));
}

TEST(MachineInfoTest, SaveAndLoadRoundTripAndMalformedFilesFail) {
  testing_support::ScratchMachine machine;
  auto info = Load(machine.Root());
  ASSERT_TRUE(info);
  // Saved as an empty string, not left out, so Load must return it empty instead of putting the
  // default back.
  info->program_data.clear();
  info->os_build = 22631;
  // A second session, not on the console, shows that the list survives the round trip with more
  // than one entry.
  info->sessions.push_back(Session{2, kSystemSid, false});
  ASSERT_TRUE(Save(machine.Root(), *info));
  auto again = Load(machine.Root());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program_data, "");
  EXPECT_EQ(again->os_build, 22631u);
  EXPECT_EQ(again->sessions.size(), 2u);
  EXPECT_EQ(again->accounts.size(), info->accounts.size());
  // Save writes to a temporary name first; after a successful rename no such name may remain.
  for (const auto& entry : stdfs::directory_iterator(machine.Root())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file left";
  }

  // The unnamed stream closes at the end of the statement, so the text is on disk before Load
  // reads it.
  std::ofstream(machine.Root() / "machine.json") << "{ not json";
  EXPECT_FALSE(Load(machine.Root()));
  // Well-formed JSON this time, but the account has no sid, which FromJson refuses.
  std::ofstream(machine.Root() / "machine.json") << R"({"accounts": [{"name": "x"}]})";
  EXPECT_FALSE(Load(machine.Root()));
  EXPECT_FALSE(Load(machine.Root() / "nothing"));
}

// Each test gets a fixture of its own and so a new machine; deletions recorded by one test can't
// show up in another.
class RebootTest : public ::testing::Test {
 protected:
  testing_support::ScratchMachine machine_;
};

TEST_F(RebootTest, DeleteOnRebootNeedsAnElevatedOrSystemProcess) {
  machine_.WriteFile("C:\\x.txt", "x");
  // The default user is refused, and the message carries the Windows path and the system's
  // wording, not the host path.
  EXPECT_EQ(TextOf(fs::MoveFileDelayUntilReboot("C:\\x.txt")), "MoveFileEx C:\\x.txt: Access is denied.");
  // SYSTEM passes even with false as the second argument; the next test uses alice with true
  // instead.
  machine_.RunAs(kSystemSid, false);
  EXPECT_TRUE(fs::MoveFileDelayUntilReboot("C:\\x.txt"));
  EXPECT_TRUE(stdfs::exists(machine_.Host("C:\\x.txt"))) << "nothing happens before the reboot";
}

// Records deletions in an order where files come before the folders that hold them, then reboots
// and compares the list of what was really deleted.
TEST_F(RebootTest, RebootCarriesOutTheMovesInOrder) {
  machine_.WriteFile("C:\\App\\sub\\a.dll", "a");
  machine_.WriteFile("C:\\App\\b.dll", "b");
  machine_.WriteFile("C:\\Kept\\busy.txt", "busy");
  auto info = Load(machine_.Root());
  machine_.RunAs(info->FindAccountByName("alice")->sid, true);
  // Besides the App tree, the list has a path in other case, a folder that still holds a file, a
  // path that never existed, and b.dll a second time, when it is already gone.
  for (std::string_view path : {"C:\\App\\sub\\a.dll", "c:\\app\\SUB", "C:\\App\\b.dll", "C:\\App",
                                "C:\\Kept", "C:\\never-there", "C:\\App\\b.dll"}) {
    ASSERT_TRUE(fs::MoveFileDelayUntilReboot(path)) << path;
  }
  auto deleted = Reboot(machine_.Root());
  ASSERT_TRUE(deleted) << deleted.error().Message();
  // Names only what was deleted, in recorded order and with the caller's spelling, hence
  // "c:\\app\\SUB". Kept, never-there and the second b.dll are absent.
  EXPECT_EQ(*deleted, (std::vector<std::string>{"C:\\App\\sub\\a.dll", "c:\\app\\SUB", "C:\\App\\b.dll",
                                                "C:\\App"}));
  EXPECT_FALSE(stdfs::exists(machine_.Host("C:\\App")));
  EXPECT_EQ(machine_.ReadFile("C:\\Kept\\busy.txt"), "busy") << "a folder still holding files stays";
  // A second reboot has nothing left to do, so the entries that could not be carried out are not
  // tried again either.
  EXPECT_TRUE(Reboot(machine_.Root()).value().empty()) << "the record is cleared";
}

TEST(OsVersionTest, RtlGetVersionReportsTheMachinesVersionAndChecksTheRecordSize) {
  testing_support::ScratchMachine machine({.os_major = 6, .os_minor = 3, .os_build = 9600});
  osversion::OSVERSIONINFOEX info;
  // The caller has to fill in the size first; RtlGetVersion compares it with its own record size.
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_EQ(osversion::RtlGetVersion(&info), osversion::kStatusSuccess);
  EXPECT_EQ(std::tuple(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId),
            std::tuple(6u, 3u, 9600u, osversion::kVerPlatformWin32Nt));
  EXPECT_EQ(info.szCSDVersion[0], u'\0');

  osversion::OSVERSIONINFOEX unsized;
  EXPECT_EQ(osversion::RtlGetVersion(&unsized), osversion::kStatusInvalidParameter);
  // The size check comes before any field is written, so the refused record keeps its initial
  // zero.
  EXPECT_EQ(unsized.dwMajorVersion, 0u);
  EXPECT_EQ(osversion::RtlGetVersion(nullptr), osversion::kStatusInvalidParameter);

  // The newer scratch machine becomes the current one, and info still has its size set. The result
  // changes from 6.3 to 10.0, so the version isn't held over from the first machine.
  testing_support::ScratchMachine fresh;
  ASSERT_EQ(osversion::RtlGetVersion(&info), osversion::kStatusSuccess);
  EXPECT_EQ(std::tuple(info.dwMajorVersion, info.dwMinorVersion), std::tuple(10u, 0u));
}

}  // namespace
}  // namespace platform::machine
