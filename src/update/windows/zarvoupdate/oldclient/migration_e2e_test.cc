// The whole migration as the updater runs it: the helper program
// migration_tool in the updater's install root, started as an elevated
// administrator, on a machine where the older client's own installation (its
// stand-in) is there for two logged-on users.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/shelllink.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/oldclient.h"
#include "simcontrol/security.h"
#include "simcontrol/shelllink.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/tool_run.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/tree.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace oldclient {
namespace {

namespace registry = platform::registry;
namespace sec = platform::security;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInstallRoot = "C:\\Program Files\\KestruneCloud";
constexpr std::string_view kProgramData = "C:\\ProgramData";
constexpr std::string_view kOutside = "C:\\Outside";

// Every file and folder below a host folder, by relative path: its content
// (folders: empty) and its last write time.
using Snapshot = std::map<std::string, std::pair<std::string, stdfs::file_time_type>>;
Snapshot Take(const stdfs::path& folder) {
  Snapshot files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    std::string content;
    if (entry.is_regular_file()) {
      std::ostringstream bytes;
      bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      content = bytes.str();
    }
    files[stdfs::relative(entry.path(), folder).string()] = {content, entry.last_write_time()};
  }
  return files;
}

// The snapshot's contents alone.
std::map<std::string, std::string> Contents(const Snapshot& files) {
  std::map<std::string, std::string> contents;
  for (const auto& [path, file] : files) contents[path] = file.first;
  return contents;
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    auto session = sec::Logon(machine_.Root(), "alice");
    ASSERT_TRUE(session) << session.error().Message();
    alice_session_ = *session;
    ASSERT_TRUE(sec::Logon(machine_.Root(), "bob"));
    machine_.InstallProgram(ZARVO_MIGRATION_TOOL, Tool());
    machine_.RunAs(alice_, true);

    // This client's own start-menu shortcut, as its installer made it.
    const std::string menu = NewStartMenuFolder();
    stdfs::create_directories(machine_.Host(menu));
    ASSERT_TRUE(platform::shelllink::WriteShortcut(menu + "\\" + Brand().AppName() + ".lnk",
                                                   {.target = NewExe(), .description = Brand().AppName()}));
  }

  static const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }
  static whitelabels::WhitelabelOldDesktopData Old() { return *Brand().OldAppConfig(); }
  static std::string Tool() { return fmt::format("{}\\migration_tool.exe", kInstallRoot); }
  static std::string NewExe() {
    return fmt::format("{}\\Data\\Current\\{}", kInstallRoot, Brand().WindowsExecutableName());
  }
  static std::string StartMenu() { return fmt::format("{}\\Microsoft\\Windows\\Start Menu\\Programs", kProgramData); }
  static std::string NewStartMenuFolder() { return StartMenu() + "\\" + Brand().WindowsShortcutFolderName(); }
  static std::string OldStartMenuShortcut() {
    return fmt::format("{}\\{}\\{}.lnk", StartMenu(), Old().OldWindowsShortcutFolderName(),
                       Old().OldAppBundleDisplayName());
  }
  static std::string Desktop(std::string_view name) { return fmt::format("C:\\Users\\{}\\Desktop", name); }
  static std::string UsersEntry(std::string_view entry) {
    return fmt::format("{}\\{}\\users\\{}", kProgramData, Brand().DataFolderName(), entry);
  }
  static std::string UsersFolder() { return fmt::format("{}\\{}\\users", kProgramData, Brand().DataFolderName()); }
  // A user's older-client data folder below AppData\<below>.
  static std::string DataFolder(std::string_view name, std::string_view below) {
    return fmt::format("C:\\Users\\{}\\AppData\\{}\\{}", name, below, Old().OldAppDataFolderName());
  }
  // bob as the updater's -usr option carries him.
  std::string BobAsUsr() const {
    users::WindowsUser bob{.name = "bob", .domain = "DESKTOP-SIM", .sid = bob_};
    bob.appdata = localpath::NewFromPublicString("C:\\Users\\bob\\AppData\\Roaming").value();
    bob.service_discovery = bob.appdata.Join({Brand().DataFolderName(), "ServiceDiscovery"});
    return bob.Encode();
  }
  std::string SettingsKey(const std::string& sid) const { return sid + "\\" + Old().OldAppRegistryFolderName(); }

  // The older client installed for alice and bob (bob's data under Local),
  // its uninstaller ending with `exit_code` (none: its own outcome).
  platform::oldclient::InstalledOldClient InstallOldClient(std::optional<int> exit_code = std::nullopt) const {
    platform::oldclient::OldClientOptions options;
    options.names = {Old().OldAppBundleDisplayName(), Old().OldAppRegistryRoot(), Old().OldAppRegistryFolderName(),
                     Old().OldAppDataFolderName(), Old().OldWindowsShortcutFolderName()};
    options.client_program = ZARVO_FAKE_OLD_CLIENT;
    options.uninstaller_program = ZARVO_FAKE_OLD_UNINSTALLER;
    options.users = {"alice", "bob"};
    options.local_data_users = {"bob"};
    options.uninstaller_exit_code = exit_code;
    auto installed = platform::oldclient::InstallOldClient(machine_.Root(), options);
    EXPECT_TRUE(installed) << installed.error().Message();
    return installed.value_or(platform::oldclient::InstalledOldClient{});
  }

  // Runs the migration for alice, elevated, from the install root; the
  // error it returned ("" on success).
  std::string Migrate() {
    result_ = testing_support::RunTool(machine_, {alice_, true, alice_session_}, Tool(), {alice_});
    return result_.is_object() ? result_["error"].get<std::string>() : "<no result>";
  }
  bool Logged(std::string_view line) const {
    if (!result_.is_object()) return false;
    for (const auto& logged : result_["log"]) {
      if (logged.get<std::string>().find(line) != std::string::npos) return true;
    }
    return false;
  }

  bool Exists(std::string_view windows_path) const {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(machine_.Host(windows_path), ec));
  }
  std::string Target(const std::string& lnk) const {
    auto link = platform::shelllink::Load(lnk);
    return link ? link->target : "<" + link.error().Message() + ">";
  }
  nlohmann::json Settings(const std::string& sid) const {
    auto tree = reg::ExportRegistryTree(registry::HKU, SettingsKey(sid));
    return tree ? *tree : nlohmann::json(tree.error().Message());
  }
  // A file's access record: owner, readers, writers and whether it has an
  // access list of its own; a failure as the owner.
  std::tuple<std::string, std::vector<std::string>, std::vector<std::string>, bool> Record(
      std::string_view windows_path) const {
    auto record = sec::GetNamedSecurityInfo(windows_path);
    if (!record) return {"<" + record.error().Message() + ">", {}, {}, false};
    return {record->owner, sec::AllowedSids(*record, sec::kFileReadData), sec::AllowedSids(*record, sec::kFileWriteData),
            record->HasOwnAccessList()};
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}}};
  std::string alice_, bob_;
  std::uint32_t alice_session_ = 0;
  nlohmann::json result_;
};

TEST_F(MigrationTest, UninstallsTheOlderClientKeepsBobsSettingsAndDataAndPointsEveryShortcutAtThisClient) {
  const auto installed = InstallOldClient();
  ASSERT_TRUE(installed.pid.has_value());
  ASSERT_TRUE(platform::process::OpenProcess(platform::process::kProcessQueryLimitedInformation, *installed.pid));
  const auto bob_settings = Settings(bob_);
  ASSERT_TRUE(bob_settings.is_object()) << bob_settings;
  const std::string bob_data = fmt::format("C:\\Users\\bob\\AppData\\Local\\{}", Old().OldAppDataFolderName());
  const auto bob_files = Contents(Take(machine_.Host(bob_data)));
  ASSERT_FALSE(bob_files.empty());
  const std::string shortcut_name = Brand().AppName() + ".lnk";
  std::vector<std::string> desktops;
  for (const auto& lnk : installed.shortcuts) {
    if (lnk.find("\\Desktop\\") != std::string::npos) desktops.push_back(lnk.substr(0, lnk.rfind('\\')));
  }
  ASSERT_EQ(desktops, (std::vector<std::string>{Desktop("alice"), Desktop("bob")}));

  EXPECT_EQ(Migrate(), "");

  // Its own uninstaller ran silently, elevated as alice, and removed its record.
  const auto calls = testing_support::Calls(machine_, installed.uninstaller);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"/SILENT", "/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"}));
  EXPECT_EQ(calls[0]["sid"], alice_);
  EXPECT_TRUE(Logged("uninstaller completed ok"));
  EXPECT_TRUE(registry::Key::OpenKey(registry::HKLM, Old().OldAppRegistryRoot(), registry::KEY_READ).error().Code() ==
              platform::kErrorFileNotFound);
  EXPECT_TRUE(testing_support::WaitFor(
      [&] { return !platform::process::OpenProcess(platform::process::kProcessQueryLimitedInformation, *installed.pid); },
      30s))
      << "the older client still runs";

  // bob's settings went through users\bob.regdata and came back whole.
  EXPECT_EQ(Settings(bob_), bob_settings);
  EXPECT_TRUE(Logged("saved registry data for user bob"));
  EXPECT_FALSE(Logged("could not restore registry data for user bob"));
  EXPECT_FALSE(Exists(UsersEntry("bob.regdata")));
  // bob's data copy and autostart marker, readable by him and the administrators only.
  EXPECT_EQ(Contents(Take(machine_.Host(UsersEntry("bob")))), bob_files);
  const std::vector<std::string> bob_and_admins = {sec::kSidAdministrators, sec::kSidLocalSystem, bob_};
  std::string a_file = "bob\\" + bob_files.rbegin()->first;
  std::replace(a_file.begin(), a_file.end(), '/', '\\');
  for (const auto& entry : {std::string("bob"), a_file, std::string("bob.autostart")}) {
    EXPECT_EQ(std::get<1>(Record(UsersEntry(entry))), bob_and_admins) << entry;
    EXPECT_TRUE(std::get<3>(Record(UsersEntry(entry)))) << entry << ": a record of its own";
  }
  EXPECT_FALSE(Exists(UsersEntry("alice"))) << "the asking user's data stays where it is";

  // Every desktop that had the older client's shortcut has one to this client.
  for (const auto& desktop : desktops) {
    EXPECT_EQ(Target(desktop + "\\" + shortcut_name), NewExe()) << desktop;
  }
  EXPECT_EQ(Target(NewStartMenuFolder() + "\\" + shortcut_name), NewExe());
  EXPECT_FALSE(Exists(OldStartMenuShortcut()));

  // The program folder goes at the next boot.
  auto deleted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_NE(std::find(deleted->begin(), deleted->end(), "\\\\?\\" + installed.program_folder), deleted->end())
      << nlohmann::json(*deleted);
  EXPECT_FALSE(Exists(installed.program_folder));
}

// A standard user's plants: links under users (bob's copy, his saved
// settings and marker) and, on bob's desktop, either a link in place of the
// older client's shortcut or a junction in place of the desktop itself, all
// leading to a folder outside that holds a shortcut to the older client and
// files named as the migration's own.
enum class DesktopPlant { kShortcutIsALink, kDesktopIsAJunction };

class PlantedLinksTest : public MigrationTest, public ::testing::WithParamInterface<DesktopPlant> {};

TEST_P(PlantedLinksTest, LeaveTheFolderOutsideUntouchedWhileTheMigrationGoesOn) {
  const auto installed = InstallOldClient();
  const std::string victim = std::string(kOutside) + "\\victim.lnk";
  machine_.WriteFile(std::string(kOutside) + "\\regdata", "outside's");
  machine_.WriteFile(std::string(kOutside) + "\\autostart", "outside's");
  ASSERT_TRUE(platform::shelllink::WriteShortcut(victim, {.target = installed.exe, .description = "victim"}));
  stdfs::create_directories(machine_.Host(UsersEntry("")));
  ASSERT_TRUE(platform::fs::CreateJunction(UsersEntry("bob"), kOutside));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink(UsersEntry("bob.regdata"), std::string(kOutside) + "\\regdata"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink(UsersEntry("bob.autostart"), std::string(kOutside) + "\\autostart"));
  const std::string bob_shortcut = Desktop("bob") + "\\" + Brand().AppName() + ".lnk";
  ASSERT_TRUE(platform::fs::Remove(bob_shortcut));
  if (GetParam() == DesktopPlant::kShortcutIsALink) {
    ASSERT_TRUE(platform::fs::CreateSymbolicLink(bob_shortcut, victim));
  } else {
    ASSERT_TRUE(platform::fs::Remove(Desktop("bob")));
    ASSERT_TRUE(platform::fs::CreateJunction(Desktop("bob"), kOutside));
  }
  const auto outside = Take(machine_.Host(kOutside));
  const auto outside_record = Record(kOutside);
  const auto victim_record = Record(victim);
  const auto bob_settings = Settings(bob_);

  EXPECT_EQ(Migrate(), "");

  EXPECT_EQ(Take(machine_.Host(kOutside)), outside);
  EXPECT_EQ(Record(kOutside), outside_record);
  EXPECT_EQ(Record(victim), victim_record);
  EXPECT_EQ(Target(victim), installed.exe);
  // Everything else went on: bob's copy is a real folder now, his settings
  // came back, alice's shortcut points at this client.
  EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(machine_.Host(UsersEntry("bob")))));
  EXPECT_EQ(Settings(bob_), bob_settings);
  EXPECT_EQ(Target(Desktop("alice") + "\\" + Brand().AppName() + ".lnk"), NewExe());
}

INSTANTIATE_TEST_SUITE_P(OnBobsDesktop, PlantedLinksTest,
                         ::testing::Values(DesktopPlant::kShortcutIsALink, DesktopPlant::kDesktopIsAJunction),
                         [](const auto& info) {
                           return info.param == DesktopPlant::kShortcutIsALink ? "ShortcutIsALink"
                                                                               : "DesktopIsAJunction";
                         });

// bob changes folders while the migration is held between two steps of its
// walks: after the copy listed his data folder (he turns the folder below it
// into a junction to alice's Documents), or after the record walk listed his
// copy (he tries to turn the copied folder into a junction to a folder only
// administrators may write). Until the copy and its records are complete his
// copy folder is not his to write; the walks enter no link that appears.
struct HeldWalk {
  const char* name;
  bool hold_in_copy;  // else in the record walk
};

class HeldWalkTest : public MigrationTest, public ::testing::WithParamInterface<HeldWalk> {};

TEST_P(HeldWalkTest, JunctionsSwappedInAreNotFollowedAndTheCopyIsNotBobsUntilDone) {
  InstallOldClient();
  const std::string documents = "C:\\Users\\alice\\Documents";
  const std::string admin_only = "C:\\AdminOnly";
  machine_.WriteFile(documents + "\\alice-secret.txt", "alice's secret");
  machine_.WriteFile(admin_only + "\\system.ini", "administrators' own");
  ASSERT_TRUE(sec::SetNamedSecurityInfo(
      admin_only, sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation,
      sec::AllowOnly(sec::kSidAdministrators, {sec::kSidAdministrators, sec::kSidLocalSystem, sec::kSidUsers},
                     {sec::kSidAdministrators, sec::kSidLocalSystem}, true)));
  const auto admin_only_before = Take(machine_.Host(admin_only));
  const auto admin_only_record = Record(admin_only);
  const auto admin_file_record = Record(admin_only + "\\system.ini");
  const std::string source = fmt::format("C:\\Users\\bob\\AppData\\Local\\{}", Old().OldAppDataFolderName());
  const std::string below = Old().OldAppBundleDisplayName();  // the one folder in bob's data
  ASSERT_TRUE(stdfs::is_directory(machine_.Host(source + "\\" + below)));

  std::optional<bool> bob_could_write;
  const testing_support::ToolHold hold{"listed", GetParam().hold_in_copy ? source : UsersEntry("bob")};
  result_ = testing_support::RunToolHeld(machine_, {alice_, true, alice_session_}, Tool(), {alice_}, hold, [&] {
    machine_.RunAs(bob_, false);
    auto writable = sec::AccessCheck(UsersEntry("bob"), sec::kFileAddFile | sec::kFileAddSubdirectory);
    bob_could_write = !writable || *writable;
    if (GetParam().hold_in_copy) {
      EXPECT_TRUE(platform::fs::Rename(source + "\\" + below, source + ".moved"));
      EXPECT_TRUE(platform::fs::CreateJunction(source + "\\" + below, documents));
    } else {
      // Refused once the copy is not bob's: what he may not do, he cannot.
      (void)platform::fs::RemoveAll(UsersEntry("bob\\" + below));
      (void)platform::fs::CreateJunction(UsersEntry("bob\\" + below), admin_only);
    }
    machine_.RunAs(alice_, true);
  });
  ASSERT_TRUE(result_.is_object());
  EXPECT_EQ(result_["error"], "") << result_["log"].dump(1);

  EXPECT_EQ(bob_could_write, false) << "users\\bob was bob's to write before the copy was complete";
  for (const auto& [path, file] : Take(machine_.Host(UsersEntry("bob")))) {
    EXPECT_NE(file.first, "alice's secret") << "alice's file copied to users\\bob\\" << path;
  }
  EXPECT_EQ(Take(machine_.Host(admin_only)), admin_only_before);
  EXPECT_EQ(Record(admin_only), admin_only_record);
  EXPECT_EQ(Record(admin_only + "\\system.ini"), admin_file_record);
  EXPECT_EQ(std::get<2>(Record(admin_only)),
            (std::vector<std::string>{sec::kSidAdministrators, sec::kSidLocalSystem}))
      << "bob may write there";
  EXPECT_EQ(std::get<1>(Record(UsersEntry("bob"))),
            (std::vector<std::string>{sec::kSidAdministrators, sec::kSidLocalSystem, bob_}))
      << "bob reads his copy once it is complete";
}

INSTANTIATE_TEST_SUITE_P(AtEachWalk, HeldWalkTest,
                         ::testing::Values(HeldWalk{"CopyListedBobsData", true},
                                           HeldWalk{"RecordWalkListedTheCopy", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Someone who can change the users folder or its entries (a standard user
// who owns the brand's folder above it can) swaps bob's saved settings while
// the restore is held after it judged users\\bob.regdata: for a file of his
// own, for a link to a file of alice's that only she and the administrators
// may read, or the whole users folder for a junction to a folder holding his
// own bob.regdata. The restore reads what it judged, nothing planted.
enum class RegdataSwap { kUserOwnedFile, kLinkToAlicesFile, kUsersFolderJunction };

class RegdataSwapTest : public MigrationTest, public ::testing::WithParamInterface<RegdataSwap> {};

TEST_P(RegdataSwapTest, WhatIsSwappedInAfterTheCheckIsNotRestored) {
  InstallOldClient();
  const std::string planted = R"({"Planted":"bob's own"})";
  const std::string secret = "C:\\Users\\alice\\Documents\\secret.json";
  machine_.WriteFile(secret, R"({"Secret":"alice's"})");
  ASSERT_TRUE(sec::SetNamedSecurityInfo(
      secret, sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation,
      sec::AllowOnly(alice_, {alice_, sec::kSidAdministrators}, {alice_, sec::kSidAdministrators}, false)));
  const auto bob_settings = Settings(bob_);
  ASSERT_TRUE(bob_settings.is_object()) << bob_settings;
  auto plant_bobs_file = [&](const std::string& path) {
    machine_.WriteFile(path, planted);
    EXPECT_TRUE(sec::SetNamedSecurityInfo(path, sec::kOwnerSecurityInformation, {.owner = bob_}));
  };

  const testing_support::ToolHold hold{"restoring", UsersEntry("bob.regdata")};
  result_ = testing_support::RunToolHeld(machine_, {alice_, true, alice_session_}, Tool(), {alice_}, hold, [&] {
    switch (GetParam()) {
      case RegdataSwap::kUserOwnedFile:
        EXPECT_TRUE(platform::fs::Rename(UsersEntry("bob.regdata"), UsersEntry("bob.regdata.judged")));
        plant_bobs_file(UsersEntry("bob.regdata"));
        break;
      case RegdataSwap::kLinkToAlicesFile:
        EXPECT_TRUE(platform::fs::Rename(UsersEntry("bob.regdata"), UsersEntry("bob.regdata.judged")));
        EXPECT_TRUE(platform::fs::CreateSymbolicLink(UsersEntry("bob.regdata"), secret));
        break;
      case RegdataSwap::kUsersFolderJunction:
        EXPECT_TRUE(platform::fs::Rename(UsersFolder(), UsersFolder() + ".judged"));
        plant_bobs_file("C:\\Planted\\bob.regdata");
        EXPECT_TRUE(platform::fs::CreateJunction(UsersFolder(), "C:\\Planted"));
        break;
    }
  });
  ASSERT_TRUE(result_.is_object());
  EXPECT_EQ(result_["error"], "") << result_["log"].dump(1);

  EXPECT_EQ(Settings(bob_), bob_settings) << "restored from what was judged, nothing else";
  EXPECT_EQ(machine_.ReadFile(secret), R"({"Secret":"alice's"})");
  if (GetParam() == RegdataSwap::kUsersFolderJunction) {
    EXPECT_EQ(machine_.ReadFile("C:\\Planted\\bob.regdata"), planted) << "nothing deleted through the junction";
    EXPECT_FALSE(Exists(UsersFolder() + ".judged\\bob.regdata")) << "the file judged is deleted";
  }
}

INSTANTIATE_TEST_SUITE_P(WhileHeld, RegdataSwapTest,
                         ::testing::Values(RegdataSwap::kUserOwnedFile, RegdataSwap::kLinkToAlicesFile,
                                           RegdataSwap::kUsersFolderJunction),
                         [](const auto& info) {
                           switch (info.param) {
                             case RegdataSwap::kUserOwnedFile:
                               return "UserOwnedFile";
                             case RegdataSwap::kLinkToAlicesFile:
                               return "LinkToAlicesFile";
                             case RegdataSwap::kUsersFolderJunction:
                               return "UsersFolderJunction";
                           }
                           return "";
                         });

// The clean-up of bob's leftovers, run elevated by alice for bob (-usr) on a
// machine where the older client is gone, held just before it deletes one
// of them while a folder on the way is swapped for a junction to alice's
// folders: bob swaps his own AppData\\Roaming or the data folder in it; whoever
// can change the brand's folder swaps the users folder. Nothing behind a
// junction is deleted; what was checked is.
enum class CleanupSwap { kBobsRoaming, kBobsDataFolder, kUsersFolder };

class CleanupSwapTest : public MigrationTest, public ::testing::WithParamInterface<CleanupSwap> {};

TEST_P(CleanupSwapTest, NothingBehindTheJunctionIsDeleted) {
  struct Case {
    std::string held;     // the path the clean-up is about to delete
    std::string swapped;  // the folder turned into a junction (the original moved to <swapped>.moved)
    std::string target;   // what the junction leads to
    std::vector<std::string> deleted;  // what must be gone afterwards
    bool by_bob;          // else by the test's administrator
  };
  const std::string roaming = "C:\\Users\\bob\\AppData\\Roaming";
  const std::string data = DataFolder("bob", "Roaming");
  const Case c = [&]() -> Case {
    switch (GetParam()) {
      case CleanupSwap::kBobsRoaming:
        return {data, roaming, "C:\\Users\\alice\\AppData\\Roaming",
                {roaming + ".moved\\" + Old().OldAppDataFolderName()}, true};
      case CleanupSwap::kBobsDataFolder:
        return {data, data, "C:\\Users\\alice\\Documents", {data}, true};
      case CleanupSwap::kUsersFolder:
        break;
    }
    return {UsersEntry("bob"), UsersFolder(), "C:\\Victim",
            {UsersFolder() + ".moved\\bob", UsersFolder() + ".moved\\bob.autostart"}, false};
  }();
  // alice's own folders and a folder of the administrators, each holding
  // what the clean-up looks for there.
  machine_.WriteFile(DataFolder("alice", "Roaming") + "\\alice.ini", "alice's settings");
  machine_.WriteFile("C:\\Users\\alice\\Documents\\report.txt", "alice's report");
  machine_.WriteFile("C:\\Victim\\bob\\system.ini", "the administrators' own");
  machine_.WriteFile("C:\\Victim\\bob.autostart", "");
  machine_.WriteFile(data + "\\settings.ini", "bob's settings");
  machine_.WriteFile(UsersEntry("bob\\copy.ini"), "bob's copy");
  machine_.WriteFile(UsersEntry("bob.autostart"), "");
  const auto alices = [&] {
    auto both = Contents(Take(machine_.Host(DataFolder("alice", "Roaming"))));
    both.merge(Contents(Take(machine_.Host("C:\\Users\\alice\\Documents"))));
    return both;
  };
  const auto alice_before = alices();
  const auto victim_before = Contents(Take(machine_.Host("C:\\Victim")));

  const testing_support::ToolHold hold{"removing", c.held};
  result_ = testing_support::RunToolHeld(
      machine_, {alice_, true, alice_session_}, Tool(), {alice_, "-usr", BobAsUsr()}, hold, [&] {
        if (c.by_bob) machine_.RunAs(bob_, false);
        EXPECT_TRUE(platform::fs::Rename(c.swapped, c.swapped + ".moved"));
        EXPECT_TRUE(platform::fs::CreateJunction(c.swapped, c.target));
        machine_.RunAs(alice_, true);
      });
  ASSERT_TRUE(result_.is_object());
  EXPECT_EQ(result_["error"], "") << result_["log"].dump(1);
  EXPECT_TRUE(Logged("cleaning up appdata and registry for user bob")) << result_["log"].dump(1);

  EXPECT_EQ(alices(), alice_before);
  EXPECT_EQ(Contents(Take(machine_.Host("C:\\Victim"))), victim_before);
  for (const auto& gone : c.deleted) EXPECT_FALSE(Exists(gone)) << gone << ": what was checked is deleted";
}

INSTANTIATE_TEST_SUITE_P(WhileHeld, CleanupSwapTest,
                         ::testing::Values(CleanupSwap::kBobsRoaming, CleanupSwap::kBobsDataFolder,
                                           CleanupSwap::kUsersFolder),
                         [](const auto& info) {
                           switch (info.param) {
                             case CleanupSwap::kBobsRoaming:
                               return "BobsRoamingBecomesAJunctionToAlices";
                             case CleanupSwap::kBobsDataFolder:
                               return "BobsDataFolderBecomesAJunctionToAlicesDocuments";
                             case CleanupSwap::kUsersFolder:
                               return "TheUsersFolderBecomesAJunction";
                           }
                           return "";
                         });

TEST_F(MigrationTest, AFailingUninstallerRestoresNothingAndReturnsItsExitStatus) {
  const auto installed = InstallOldClient(1);

  EXPECT_EQ(Migrate(), "exit status 1");

  EXPECT_TRUE(Logged("uninstaller completed with error => "));
  EXPECT_TRUE(Exists(UsersEntry("bob.regdata"))) << "kept for a later run";
  EXPECT_TRUE(Exists(UsersEntry("bob.autostart")));
  EXPECT_FALSE(Exists(Desktop("alice") + "\\" + Brand().AppName() + ".lnk")) << "no shortcut written back";
  EXPECT_FALSE(Exists(Desktop("bob") + "\\" + Brand().AppName() + ".lnk"));
  auto deleted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_TRUE(deleted->empty()) << "nothing scheduled";
  EXPECT_TRUE(Exists(installed.program_folder));
}

}  // namespace
}  // namespace oldclient
