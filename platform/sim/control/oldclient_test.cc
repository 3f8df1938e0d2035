// The older client installed as its installer did, and its own uninstaller.
#include "simcontrol/oldclient.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shelllink.h"
#include "platform/win32_error.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace platform::oldclient {
namespace {

namespace reg = platform::registry;
using namespace std::chrono_literals;

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune_is1";
constexpr const char* kSettingsKey = "Software\\Kestrune\\Kestrune";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Begins with a space because Uninstall appends it straight after the quoted program path.
constexpr const char* kSilent = " /SILENT /VERYSILENT /NORESTART /SUPPRESSMSGBOXES";

// Gives nothing for a success, so comparing with an expected code also fails when the call
// unexpectedly worked.
template <typename T>
std::optional<std::uint32_t> CodeOf(const T& r) {
  return r ? std::nullopt : std::optional<std::uint32_t>(r.error().Code());
}

// alice keeps her data under Roaming and bob under Local, so one installation goes through both
// branches of WriteAppData. A new object each time lets a test change its copy freely.
OldClientOptions Options() {
  OldClientOptions options;
  options.names = {"Kestrune", kUninstallKey, kSettingsKey, "Kestrune", "Kestrune Group"};
  options.client_program = ZARVO_FAKE_OLD_CLIENT;
  options.uninstaller_program = ZARVO_FAKE_OLD_UNINSTALLER;
  options.users = {"alice", "bob"};
  options.local_data_users = {"bob"};
  return options;
}

// The test framework builds a new fixture for each test, so each starts on its own scratch
// machine. Within one test, repeated installations share that machine.
class OldClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    // The accounts are used without a null check because the machine below is declared with
    // exactly these two users.
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  InstalledOldClient Install(const OldClientOptions& options = Options()) {
    auto installed = InstallOldClient(machine_.Root(), options);
    // ASSERT macros return from a void function only, so the failure is recorded here and the test
    // goes on with an empty result.
    if (!installed) ADD_FAILURE() << installed.error().Message();
    return installed.value_or(InstalledOldClient{});
  }

  // Looks at the host file behind the path, whichever user the test is running as at the moment.
  bool Exists(std::string_view windows_path) const { return std::filesystem::exists(machine_.Host(windows_path)); }

  // Runs the uninstaller elevated, as the migration does; its exit code.
  std::optional<std::uint32_t> Uninstall(const InstalledOldClient& installed, std::string_view flags = kSilent) {
    // alice is the administrator of this machine.
    machine_.RunAs(alice_, true);
    auto run = process::CreateProcess(installed.uninstaller, "\"" + installed.uninstaller + "\"" + std::string(flags),
                                      {.hidden = true, .wait = true});
    // Back to SYSTEM before the outcome is looked at, so the checks after an uninstall don't
    // depend on alice's rights.
    machine_.RunAs(machine::kSystemSid, false);
    if (!run) ADD_FAILURE() << run.error().Message();
    // Without a run there is no exit code; the empty value then also fails the caller's comparison
    // with a number.
    return run ? run->exit_code : std::nullopt;
  }

  // Stands in for the shortcut files the installation lists.
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}}};
  // SIDs, since users' hives are opened below HKU by SID.
  std::string alice_, bob_;
};

TEST_F(OldClientTest, InstallWritesTheInnoRecordProgramFilesAndRunsTheClientAsTheLoggedOnUser) {
  auto installed = Install();
  const std::string folder = "C:\\Program Files (x86)\\Kestrune";
  EXPECT_EQ(installed.program_folder, folder);
  EXPECT_EQ(installed.exe, folder + "\\Kestrune.exe");
  for (const auto& file : {installed.exe, installed.setup_helper, installed.uninstaller}) {
    EXPECT_TRUE(Exists(file)) << file;
  }
  EXPECT_TRUE(installed.setup_helper.ends_with("Helper.exe"));

  auto record = reg::Key::OpenKey(reg::HKLM, kUninstallKey, reg::KEY_READ);
  ASSERT_TRUE(record) << record.error().Message();
  // The expected text includes the quotes, which are part of the stored command.
  EXPECT_EQ(record->GetStringValue("UninstallString").value(), "\"" + folder + "\\unins000.exe\"");
  EXPECT_EQ(record->GetStringValue("DisplayIcon").value(), folder + "\\Kestrune.exe");
  EXPECT_EQ(record->GetStringValue("Inno Setup: App Path").value(), folder);
  EXPECT_EQ(record->GetStringValue("DisplayName").value(), "Kestrune");

  // alice is logged on and is the first of the named users, so RunningUser picks her; the call's
  // "sid" below confirms it.
  ASSERT_TRUE(installed.pid.has_value());
  EXPECT_TRUE(process::OpenProcess(process::kProcessQueryLimitedInformation, *installed.pid));
  std::vector<nlohmann::json> calls;
  // The client notes its call some time after the installation has returned, hence the polling.
  // The lambda stores each reading in `calls`, so the one that ended the wait is there for the
  // checks below.
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return !(calls = testing_support::Calls(machine_, installed.exe)).empty(); }, 30s));
  EXPECT_EQ(calls[0]["sid"], alice_);
  // The quoted program path is not among the arguments; it only serves as the start of the command
  // line.
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"/autostart"}));

  // The desktops come in the order of options.users, the shared Start Menu entry last.
  EXPECT_EQ(installed.shortcuts,
            (std::vector<std::string>{"C:\\Users\\alice\\Desktop\\Kestrune.lnk", "C:\\Users\\bob\\Desktop\\Kestrune.lnk",
                                      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrune "
                                      "Group\\Kestrune.lnk"}));
  machine_.RunAs(machine::kSystemSid, true);  // every user's shortcuts, read as SYSTEM
  for (const auto& lnk : installed.shortcuts) {
    auto link = shelllink::Load(lnk);
    ASSERT_TRUE(link) << lnk << ": " << link.error().Message();
    EXPECT_EQ(link->target, installed.exe) << lnk;
  }
}

// Covers the user who is logged off: his values must be written into a hive that isn't loaded, and
// must show up once it is.
TEST_F(OldClientTest, InstallGivesEachUserSettingsRunValueAndDataAlsoWhileTheHiveIsUnloaded) {
  auto installed = Install();
  machine_.RunAs(machine::kSystemSid, false);
  // bob is logged off: his hive holds the settings but is not loaded.
  EXPECT_EQ(CodeOf(reg::Key::OpenKey(reg::HKU, bob_ + "\\" + kSettingsKey, reg::KEY_READ)), kErrorFileNotFound);
  // Logging bob on loads his hive, after which the same checks hold for both users.
  ASSERT_TRUE(security::Logon(machine_.Root(), "bob"));

  for (const auto& sid : {alice_, bob_}) {
    auto settings = reg::Key::OpenKey(reg::HKU, sid + "\\" + kSettingsKey, reg::KEY_READ);
    ASSERT_TRUE(settings) << settings.error().Message();
    EXPECT_FALSE(settings->ReadValueNames().value().empty());
    EXPECT_TRUE(reg::Key::OpenKey(*settings, "Window", reg::KEY_READ));
    auto run = reg::Key::OpenKey(reg::HKU, sid + "\\" + kRunKey, reg::KEY_READ);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->GetStringValue("Kestrune").value(), "\"" + installed.exe + "\" /autostart");
  }
  EXPECT_TRUE(Exists("C:\\Users\\alice\\AppData\\Roaming\\Kestrune\\Kestrune\\settings.ini"));
  // The absence matters as much as the presence: it shows that each user's data went to one branch
  // only.
  EXPECT_FALSE(Exists("C:\\Users\\alice\\AppData\\Local\\Kestrune"));
  EXPECT_TRUE(Exists("C:\\Users\\bob\\AppData\\Local\\Kestrune\\Kestrune\\settings.ini"));
  EXPECT_FALSE(Exists("C:\\Users\\bob\\AppData\\Roaming\\Kestrune"));
}

TEST_F(OldClientTest, InstallRefusesAnUnknownUserAnEmptyNameAndLocalDataOfAnUnnamedUser) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*change)(OldClientOptions&);
  };
  const Case cases[] = {
      {"unknown user", [](OldClientOptions& o) { o.users.push_back("mallory"); }},
      {"empty settings key", [](OldClientOptions& o) { o.names.settings_key.clear(); }},
      {"local data of no named user", [](OldClientOptions& o) { o.users = {"alice"}; }},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, so that one change can't cause the next refusal. In the last
    // case bob is dropped from the users but still has local data, which the second loop of
    // FindUsers refuses.
    auto options = Options();
    c.change(options);
    EXPECT_FALSE(InstallOldClient(machine_.Root(), options)) << c.what;
  }
}

TEST_F(OldClientTest, SilentUninstallRemovesWhatTheInstallerPutAndKeepsUsersData) {
  auto installed = Install();
  // A shortcut the list doesn't name. That it survives shows the uninstaller goes by the list and
  // doesn't empty the desktop.
  machine_.WriteFile("C:\\Users\\alice\\Desktop\\Other.lnk", "lnk");
  // The installation left the client running; it is ended first so that its image isn't in use
  // when the uninstaller deletes it.
  ASSERT_TRUE(process::TerminateMachineProcesses(machine_.Root()));

  EXPECT_EQ(Uninstall(installed), 0u);

  EXPECT_EQ(CodeOf(reg::Key::OpenKey(reg::HKLM, kUninstallKey, reg::KEY_READ)), kErrorFileNotFound);
  for (const auto& file : {installed.exe, installed.setup_helper, installed.uninstaller}) {
    EXPECT_FALSE(Exists(file)) << file;
  }
  // The folder itself stays, though the programs in it are gone.
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host(installed.program_folder)));
  for (const auto& lnk : installed.shortcuts) EXPECT_FALSE(Exists(lnk)) << lnk;
  EXPECT_TRUE(Exists("C:\\Users\\alice\\Desktop\\Other.lnk"));
  // alice's Run value was in reach; bob's hive was not loaded.
  auto alice_run = reg::Key::OpenKey(reg::HKU, alice_ + "\\" + kRunKey, reg::KEY_READ);
  ASSERT_TRUE(alice_run);
  // Only the value is gone. The Run key is still there, as the assertion above shows.
  EXPECT_FALSE(alice_run->GetStringValue("Kestrune"));
  EXPECT_TRUE(reg::Key::OpenKey(reg::HKU, alice_ + "\\" + kSettingsKey, reg::KEY_READ));
  EXPECT_TRUE(Exists("C:\\Users\\alice\\AppData\\Roaming\\Kestrune\\Kestrune\\settings.ini"));
  EXPECT_TRUE(Exists("C:\\Users\\bob\\AppData\\Local\\Kestrune\\Kestrune\\settings.ini"));
  // His hive is loaded only now, after the uninstall, so his Run value is still in it.
  ASSERT_TRUE(security::Logon(machine_.Root(), "bob"));
  EXPECT_TRUE(reg::Key::OpenKey(reg::HKU, bob_ + "\\" + kSettingsKey, reg::KEY_READ));
  auto bob_run = reg::Key::OpenKey(reg::HKU, bob_ + "\\" + kRunKey, reg::KEY_READ);
  ASSERT_TRUE(bob_run);
  EXPECT_TRUE(bob_run->GetStringValue("Kestrune"));
}

// Shows that a scripted code changes only how the uninstaller ends: with code 1 it still removes
// the record. Without /VERYSILENT it ends with 2 and leaves the record alone.
TEST_F(OldClientTest, UninstallEndsWithTheScriptedCodeAndRefusesWithoutTheSilentFlags) {
  struct Case {
    const char* what;
    std::optional<int> scripted;
    const char* flags;
    std::uint32_t exit_code;
    bool record_removed;
  };
  const Case cases[] = {
      {"scripted failure", 1, kSilent, 1, true},
      {"scripted success", 0, kSilent, 0, true},
      {"not silent", std::nullopt, " /SILENT /NORESTART", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = Options();
    options.uninstaller_exit_code = c.scripted;
    // All cases use one machine. This puts back what the previous case removed, and a case without
    // a code clears the one before it.
    auto installed = Install(options);
    EXPECT_EQ(Uninstall(installed, c.flags), c.exit_code);
    EXPECT_EQ(!reg::Key::OpenKey(reg::HKLM, kUninstallKey, reg::KEY_READ), c.record_removed);
    // Each installation starts a client; ending it here keeps it from running on into the next
    // case.
    ASSERT_TRUE(process::TerminateMachineProcesses(machine_.Root()));
  }
}

TEST_F(OldClientTest, ScriptedExitCodeIsSetAndClearedAfterTheInstall) {
  auto installed = Install();
  ASSERT_TRUE(SetOldClientUninstallerExitCode(machine_.Root(), installed.program_folder, 3));
  EXPECT_EQ(Uninstall(installed), 3u);
  // The first uninstall took the programs away, so the second half needs a new installation.
  installed = Install();
  ASSERT_TRUE(SetOldClientUninstallerExitCode(machine_.Root(), installed.program_folder, std::nullopt));
  EXPECT_EQ(Uninstall(installed), 0u);
}

}  // namespace
}  // namespace platform::oldclient
