// The purge of the client's notification settings and toast handler, on a
// simulated machine whose accounts have Windows' notification stores.
#include "pkg/winnotificationdb/winnotificationdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "simcontrol/process.h"
#include "testing/scoped_env.h"
#include "testing/scratch_machine.h"

namespace winnotificationdb {
namespace {

namespace registry = platform::registry;
namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kAliceLocal = "C:\\Users\\alice\\AppData\\Local";
constexpr const char* kSystemLocal = "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local";
constexpr const char* kDatabaseBelowLocal = "\\Microsoft\\Windows\\Notifications\\wpndatabase.db";
// Windows' own handlers in every new machine's database.
constexpr std::int64_t kWindowsHandlers[] = {1, 2, 3};
// Two client handlers, but only 40 has a notification in the client's group. A purge therefore
// leaves 41, which shows that handlers are found through their notifications and not by PrimaryId.
constexpr const char* kClientToasts = R"sql(
  INSERT INTO NotificationHandler(RecordId, PrimaryId, HandlerType) VALUES
    (40, 'Zarvo.Desktop', 'app:desktop'), (41, 'Zarvo.Desktop.Tray', 'app:desktop');
  INSERT INTO Notification(HandlerId, Type, "Group") VALUES (40, 'toast', 'ZarvocloudToasts');
)sql";

// A host-side connection to an account's notification database, as Windows
// (or a test) holds it.
class NotificationDb {
 public:
  // Uses EXPECT because gtest's fatal assertions cannot be used in a constructor. The handle is
  // taken over even after a failed open, since SQLite usually returns one that still has to be
  // closed.
  explicit NotificationDb(const stdfs::path& file) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    db_.reset(raw);
  }
  // The message is allocated by SQLite and must go back through sqlite3_free, which accepts the
  // null pointer left by a successful run.
  void Exec(const std::string& sql) const {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }
  // Sorted by RecordId, so that tests can compare the result with a list in ascending order.
  [[nodiscard]] std::vector<std::int64_t> Handlers() const {
    std::vector<std::int64_t> ids;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT RecordId FROM NotificationHandler ORDER BY RecordId", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return ids;
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db_{nullptr, sqlite3_close_v2};
};

// Appends `more` behind 1, 2, 3 without sorting; its ids must be ascending and above 3 to match
// what Handlers() returns.
std::vector<std::int64_t> WindowsHandlersAnd(std::vector<std::int64_t> more) {
  std::vector<std::int64_t> ids(std::begin(kWindowsHandlers), std::end(kWindowsHandlers));
  ids.insert(ids.end(), more.begin(), more.end());
  return ids;
}

// Each test starts with the client's toasts in alice's database and LOCALAPPDATA pointing at her
// profile. Client settings keys are not part of the setup; tests add them with ClientApp or App.
class PurgeTest : public ::testing::Test {
 protected:
  void SetUp() override { Db().Exec(kClientToasts); }

  // The settings key of an application of the calling account, created.
  static registry::Key App(std::string_view name) {
    // CreateKey also opens a key that already exists, so tests can call this repeatedly for one
    // name. Forward slashes are ordinary characters in a key name; a backslash starts a subkey.
    auto key = registry::Key::CreateKey(registry::HKCU, std::string(kSettingsKey) + "\\" + std::string(name),
                                        registry::KEY_ALL_ACCESS);
    EXPECT_TRUE(key) << key.error().Message();
    return key ? std::move(key->first) : registry::Key();
  }
  // A client key with values of every kind it is read with.
  static void ClientApp(std::string_view name) {
    // One DWORD, one QWORD and one text, so a purge of this key passes through both the integer
    // and the string reader.
    auto key = App(name);
    EXPECT_TRUE(key.SetDWordValue("Enabled", 1));
    EXPECT_TRUE(key.SetQWordValue("Rank", 99));
    EXPECT_TRUE(key.SetStringValue("PlaySound", "true"));
  }
  // The names of the calling account's settings subkeys.
  static std::vector<std::string> Apps(std::string_view hive = "") {
    // `hive` is an account's SID, looked up below HKEY_USERS; without it the calling account's
    // HKCU is listed.
    std::string path = hive.empty() ? std::string(kSettingsKey) : fmt::format("{}\\{}", hive, kSettingsKey);
    auto key = registry::Key::OpenKey(hive.empty() ? registry::HKCU : registry::HKU, path, registry::KEY_READ);
    // A settings key that cannot be opened looks the same as one without subkeys: both give an
    // empty list.
    if (!key) return {};
    return key->ReadSubKeyNames().value_or(std::vector<std::string>{});
  }
  // Opens a new connection on each call. Used as a temporary it is closed at the end of the
  // statement, so it holds no lock when PurgeOld opens the database.
  [[nodiscard]] NotificationDb Db(const std::string& local = kAliceLocal) const {
    return NotificationDb(machine_.Host(local + kDatabaseBelowLocal));
  }

  // The order of these members matters: the machine must exist before the environment is set and
  // before Apps() reads its registry.
  testing_support::ScratchMachine machine_;
  testing_support::ScopedEnv local_{"LOCALAPPDATA", kAliceLocal};
  // Taken before a test adds any key, so it is the list that must remain once all client keys are
  // purged.
  const std::vector<std::string> windows_apps_ = Apps();
};

// The kept names each miss in one way: different letter case, a suffix after the name, a further
// path element, or no extension.
TEST_F(PurgeTest, DeletesTheClientsExecutablesSettingsByTheirLastElementAndItsToastHandler) {
  const std::vector<std::string> deleted = {"C:/Program Files/Zarvo/1.2.3.4/Zarvocloud.exe", "ZarvoDesktopUI.exe",
                                            "Zarvo/Zarvocloud.exe"};
  const std::vector<std::string> kept = {"C:/Program Files/Zarvo/zarvocloud.exe", "Apps/zarvodesktopui.EXE",
                                         "Zarvocloud.exe.old", "Zarvocloud.exe/Helper", "Zarvocloud"};
  for (const auto& name : deleted) ClientApp(name);
  for (const auto& name : kept) ClientApp(name);

  auto purged = PurgeOld();
  ASSERT_TRUE(purged) << purged.error().Message();

  std::vector<std::string> remaining = windows_apps_;
  remaining.insert(remaining.end(), kept.begin(), kept.end());
  EXPECT_THAT(Apps(), UnorderedElementsAreArray(remaining));
  // Handler 40 went with its notification's group; 41 has no notification and stays.
  EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({41}));
}

TEST_F(PurgeTest, ReadsAnApplicationsRecordFromItsTypedValues) {
  {
    // The key's real name is "x" while ReadSettings is told another one: the version comes from
    // the name passed in, the values from the open key.
    auto key = App("x");
    ASSERT_TRUE(key.SetDWordValue("AllowContentAboveLock", 1));
    ASSERT_TRUE(key.SetDWordValue("Enabled", 0));
    // 2 checks that any nonzero integer counts as true, not only 1.
    ASSERT_TRUE(key.SetQWordValue("ShowInActionCenter", 2));
    ASSERT_TRUE(key.SetDWordValue("ShowBanner", 1));
    // 2^32 needs 33 bits; a rank cut to 32 bits would read as 0.
    ASSERT_TRUE(key.SetQWordValue("Rank", 0x1'0000'0000));
    ASSERT_TRUE(key.SetExpandStringValue("PlaySound", "TRUE"));
    auto read = ReadSettings(key, "C:/Apps/2.0/Zarvocloud.exe");
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(read->key_name, "C:/Apps/2.0/Zarvocloud.exe");
    EXPECT_EQ(read->version, "2.0");
    EXPECT_TRUE(read->allow_content_above_lock);
    EXPECT_FALSE(read->enabled);
    EXPECT_TRUE(read->show_in_action_center);
    EXPECT_TRUE(read->show_banner);
    EXPECT_EQ(read->rank, 0x1'0000'0000u);
    EXPECT_TRUE(read->play_sound);
  }
  // Missing values keep their defaults; a name of fewer than three parts has no version.
  for (const char* name : {"Zarvocloud.exe", "Apps/Zarvocloud.exe"}) {
    // The key "empty" has no values, so each read takes the missing-value path.
    auto read = ReadSettings(App("empty"), name);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(read->version, "") << name;
    EXPECT_FALSE(read->enabled || read->play_sound || read->show_banner);
    EXPECT_EQ(read->rank, 0u);
  }
}

// The faulty key is listed after "A/Zarvocloud.exe", which has been read successfully by then.
// That it still exists afterwards shows that reading is finished for all keys before deleting
// starts.
TEST_F(PurgeTest, AValueOfAnotherTypeFailsBeforeAnythingIsDeleted) {
  struct Case {
    const char* value;
    std::uint32_t type;
  };
  ClientApp("A/Zarvocloud.exe");
  for (const Case& c : {Case{"Enabled", registry::SZ}, Case{"Rank", registry::BINARY},
                        Case{"ShowBanner", registry::MULTI_SZ}, Case{"PlaySound", registry::DWORD}}) {
    SCOPED_TRACE(c.value);
    auto key = App("ZarvoDesktopUI.exe");
    // As UTF-16 these six bytes are "1" and two terminators, well formed for both SZ and MULTI_SZ.
    // The DWORD case takes the first four bytes, the number 49, so the type alone causes each
    // failure.
    const std::vector<std::uint8_t> data = {'1', 0, 0, 0, 0, 0};
    ASSERT_TRUE(key.SetValue(c.value, c.type, c.type == registry::DWORD ? std::span(data).first(4) : std::span(data)));

    auto purged = PurgeOld();
    ASSERT_FALSE(purged);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // cause after it open.
    EXPECT_EQ(purged.error().Message().rfind(fmt::format("read value \"{}\" of ZarvoDesktopUI.exe: ", c.value), 0),
              0u)
        << purged.error().Message();
    EXPECT_TRUE(purged.error().Is(registry::kErrUnexpectedType));
    EXPECT_THAT(Apps(), ::testing::IsSupersetOf({"A/Zarvocloud.exe", "ZarvoDesktopUI.exe"}));
    EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({40, 41}));
    // Removes the value again, so the next case fails on its own value and not on this one.
    ASSERT_TRUE(key.DeleteValue(c.value));
  }
}

// Both client keys are read without error; the failure comes from the deletion pass. As A is first
// in the list, B must survive even though it could have been deleted.
TEST_F(PurgeTest, AKeyWithSubkeysIsNotDeletedAndStopsThePurge) {
  ClientApp("A/Zarvocloud.exe");  // listed before B/...
  ClientApp("B/Zarvocloud.exe");
  // The backslash makes Child a real subkey of "A/Zarvocloud.exe", which a plain key deletion
  // refuses to remove.
  App("A/Zarvocloud.exe\\Child");

  auto purged = PurgeOld();
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error().Code(), platform::kErrorAccessDenied);
  EXPECT_THAT(purged.error().Message(), HasSubstr("delete notification settings of A/Zarvocloud.exe: "));
  EXPECT_THAT(Apps(), ::testing::IsSupersetOf({"A/Zarvocloud.exe", "B/Zarvocloud.exe"}));
  EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({40, 41}));
}

// The missing key ends the settings step with success rather than an error, which is what lets
// PurgeOld go on to the database.
TEST_F(PurgeTest, WithoutTheSettingsKeyTheDatabaseIsStillPurged) {
  ASSERT_TRUE(registry::DeleteTree(registry::HKCU, kSettingsKey));
  auto purged = PurgeOld();
  ASSERT_TRUE(purged) << purged.error().Message();
  EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({41}));
}

// The first case differs from the group only in letter case, and the SQL comparison is
// case-sensitive, so nothing is deleted. In the second, 41 is inserted before 40 and is the one
// deleted, although its id is higher.
TEST_F(PurgeTest, DeletesOnlyTheHandlerOfTheGroupsFirstNotification) {
  struct Case {
    const char* name;
    const char* notifications;  // in place of the client's of SetUp
    std::vector<std::int64_t> handlers_left;
  };
  for (const Case& c : {
           Case{"none of the group",
                R"(INSERT INTO Notification(HandlerId, Type, "Group") VALUES (40, 'toast', 'zarvocloudtoasts'),
                                                                             (41, 'toast', 'Other'))",
                {40, 41}},
           Case{"several of the group",
                R"(INSERT INTO Notification(HandlerId, Type, "Group") VALUES (41, 'toast', 'ZarvocloudToasts'),
                                                                             (40, 'toast', 'ZarvocloudToasts'))",
                {40}},
       }) {
    SCOPED_TRACE(c.name);
    // Removes only notifications of handlers from 40 up, leaving those of Windows' own handlers.
    // OR IGNORE is there because handler 40 normally still exists from SetUp or the case before.
    Db().Exec(std::string("DELETE FROM Notification WHERE HandlerId >= 40; INSERT OR IGNORE INTO ") +
              "NotificationHandler(RecordId, PrimaryId, HandlerType) VALUES (40, 'Zarvo.Desktop', 'app:desktop');" +
              c.notifications);
    auto purged = PurgeOld();
    ASSERT_TRUE(purged) << purged.error().Message();
    EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd(c.handlers_left));
  }
}

TEST_F(PurgeTest, ADatabaseHeldByAnotherConnectionFailsAtOnceWithSqlitesBusyError) {
  ClientApp("Zarvocloud.exe");
  // A named object, unlike the temporaries elsewhere: the connection has to stay open to keep its
  // exclusive transaction during the purge.
  NotificationDb holder = Db();
  holder.Exec("BEGIN EXCLUSIVE");

  auto purged = PurgeOld();
  ASSERT_FALSE(purged);
  EXPECT_THAT(purged.error().Message(), HasSubstr("database is locked"));
  EXPECT_EQ(Apps(), windows_apps_) << "the settings step ran before";
  // The lock must be released before the next line, whose own connection could not read the table
  // otherwise.
  holder.Exec("ROLLBACK");
  EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({40, 41}));

  // A purge that failed halfway can be repeated: the settings keys are already gone, which is no
  // error, and the database step now completes.
  ASSERT_TRUE(PurgeOld());
  EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({41}));
}

TEST_F(PurgeTest, AMissingDatabaseIsNothingToPurgeAndIsNotCreated) {
  const stdfs::path file = machine_.Host(std::string(kAliceLocal) + kDatabaseBelowLocal);
  // The file goes first and its folder second, so both forms of a missing database are covered.
  // The first purge must not have recreated the file for the second round to mean anything.
  for (const stdfs::path& gone : {file, file.parent_path()}) {
    SCOPED_TRACE(gone);
    // Added anew in each round, because the purge of the round before deleted it.
    ClientApp("Zarvocloud.exe");
    stdfs::remove_all(gone);
    auto purged = PurgeOld();
    ASSERT_TRUE(purged) << purged.error().Message();
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_EQ(Apps(), windows_apps_);
  }
}

TEST_F(PurgeTest, WithoutLocalAppDataTheDatabaseStepFailsClearly) {
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ClientApp("Zarvocloud.exe");
    // Overrides the fixture's value for one round. Unset and empty are both seen as an empty text
    // by PurgeDatabase and give the same error.
    testing_support::ScopedEnv local("LOCALAPPDATA", value);
    auto purged = PurgeOld();
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().Message(), "LOCALAPPDATA is not set: cannot find the notification database");
    // The variable is checked only in the second step, so the settings are already purged when the
    // error appears.
    EXPECT_EQ(Apps(), windows_apps_);
    EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({40, 41}));
  }
}

// The same key and the same toasts are set up for alice and for SYSTEM, so that a purge of the
// wrong account shows in either of them.
TEST_F(PurgeTest, RunAsSystemPurgesSystemsOwnSettingsAndDatabase) {
  ClientApp("ZarvoDesktopUI.exe");
  // From here on HKCU means SYSTEM's hive for this process, so the next ClientApp call writes
  // there.
  machine_.RunAs(platform::machine::kSystemSid, true);
  ClientApp("ZarvoDesktopUI.exe");  // HKCU of SYSTEM
  Db(kSystemLocal).Exec(kClientToasts);

  // The purge runs in a process of its own, started as SYSTEM, because LOCALAPPDATA in this
  // process still points at alice's profile.
  constexpr const char* kTool = "C:\\Program Files\\Zarvo\\purge.exe";
  machine_.InstallProgram(ZARVO_PURGE_TOOL, kTool);
  const stdfs::path result = machine_.Root() / "purge-result.txt";
  platform::process::StartOptions options;
  options.wait = true;
  // The first element is the program itself; with the result path the tool sees the two arguments
  // it insists on.
  const std::vector<std::string> args = {kTool, result.string()};
  auto ran = platform::process::StartProcessAs(machine_.Root(), {platform::machine::kSystemSid, true, 0}, kTool,
                                               platform::process::BuildCommandLine(args), options);
  ASSERT_TRUE(ran) << ran.error().Message();
  // The tool writes the error text here, which explains a nonzero exit code in the failure message
  // below.
  std::ifstream in(result);
  const std::string error((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ran->exit_code, 0u) << error;

  EXPECT_THAT(Apps(platform::machine::kSystemSid), ::testing::Not(::testing::Contains("ZarvoDesktopUI.exe")));
  EXPECT_EQ(Db(kSystemLocal).Handlers(), WindowsHandlersAnd({41}));
  // Looks up alice's SID to read her hive by name, as HKCU no longer refers to it.
  auto alice = platform::machine::Load(machine_.Root())->FindAccountByName("alice")->sid;
  EXPECT_THAT(Apps(alice), ::testing::Contains("ZarvoDesktopUI.exe"));
  EXPECT_EQ(Db().Handlers(), WindowsHandlersAnd({40, 41}));
}

}  // namespace
}  // namespace winnotificationdb
