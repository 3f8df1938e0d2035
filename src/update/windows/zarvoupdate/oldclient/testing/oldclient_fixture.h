// A scratch machine with the older client installed by hand for three
// users: alice (an administrator, who asks for the migration), bob and carol.
// Its uninstaller is a small script that records how it was called, removes
// bob's settings key as a real uninstaller may, prints a line and exits with
// the code the test chose.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"

namespace oldclient::testing {

namespace registry = platform::registry;

inline constexpr std::string_view kProgramFolder = "C:\\Program Files (x86)\\Kestrune";
inline constexpr std::string_view kOldExe = "C:\\Program Files (x86)\\Kestrune\\Kestrune.exe";
inline constexpr std::string_view kUninstaller = "C:\\Program Files (x86)\\Kestrune\\unins000.exe";
inline constexpr std::string_view kInstallRoot = "C:\\Program Files\\KestruneCloud";
inline constexpr std::string_view kUsers = "C:\\ProgramData\\KestruneCloud\\users";

class OldClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    for (const char* name : {"alice", "bob", "carol"}) {
      const auto* account = info->FindAccountByName(name);
      sids_[name] = account->sid;
    }
    // The other users are logged on, so that their hives are loaded.
    for (const char* name : {"bob", "carol"}) {
      auto logged_on = platform::security::Logon(machine_.Root(), name);
      ASSERT_TRUE(logged_on) << logged_on.error().Message();
    }
    machine_.RunAs(Sid("alice"), true);
  }

  [[nodiscard]] std::string Sid(const std::string& name) const { return sids_.at(name); }
  [[nodiscard]] users::WindowsUser User(const std::string& name) const {
    return users::WindowsUser{.name = name, .domain = "DESKTOP-SIM", .sid = Sid(name)};
  }
  [[nodiscard]] const whitelabels::Whitelabel& Brand() const { return whitelabels::CurrentConfig(); }
  [[nodiscard]] std::string SettingsKey(const std::string& name) const {
    return Sid(name) + "\\Software\\Kestrune\\Kestrune";
  }

  // The uninstall record with the three values (quoted as Inno Setup writes
  // them) and the program folder with the client, its setup helper and the
  // uninstaller ending with `exit_code`.
  void InstallOldClient(int exit_code) const {
    WriteRecord({{"Inno Setup: App Path", std::string(kProgramFolder)},
                 {"UninstallString", "\"" + std::string(kUninstaller) + "\""},
                 {"DisplayIcon", std::string(kOldExe)}});
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, kOldExe);
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, "C:\\Program Files (x86)\\Kestrune\\KestruneSetupHelper.exe");
    const auto calls = machine_.Host(kUninstaller).string() + ".args";
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << calls << "'\n"
           << "'" << ZARVO_MACHINE_TOOL << "' reg \"$ZARVO_MACHINE\" delete 'HKU\\" << SettingsKey("bob") << "'\n"
           << "echo 'uninstaller says goodbye'\n"
           << "exit " << exit_code << "\n";
    machine_.WriteFile(kUninstaller, script.str());
  }

  void WriteRecord(const std::vector<std::pair<std::string, std::string>>& values) const {
    auto key = registry::Key::CreateKey(registry::HKLM, Brand().OldAppConfig()->OldAppRegistryRoot(),
                                        registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    for (const auto& [name, value] : values) ASSERT_TRUE(key->first.SetStringValue(name, value));
  }

  // The older client's settings of a user, one value.
  void WriteSettings(const std::string& name, std::string_view value) const {
    auto key = registry::Key::CreateKey(registry::HKU, SettingsKey(name), registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue("Token", value));
  }
  [[nodiscard]] std::string ReadSettings(const std::string& name) const {
    auto key = registry::Key::OpenKey(registry::HKU, SettingsKey(name), registry::KEY_READ);
    if (!key) return "<missing>";
    return key->GetStringValue("Token").value_or("<missing>");
  }

  [[nodiscard]] bool Exists(std::string_view windows_path) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(machine_.Host(windows_path), ec));
  }
  [[nodiscard]] std::string UsersEntry(std::string_view entry) const {
    return std::string(kUsers) + "\\" + std::string(entry);
  }
  [[nodiscard]] std::vector<std::string> PendingDeletes() const {
    std::vector<std::string> lines;
    std::ifstream in(machine_.Root() / "state" / "pending-deletes.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  [[nodiscard]] platform::security::SecurityDescriptor Record(std::string_view windows_path) const {
    auto record = platform::security::GetNamedSecurityInfo(windows_path);
    EXPECT_TRUE(record) << windows_path << ": " << record.error().Message();
    return record.value_or(platform::security::SecurityDescriptor{});
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob", "carol"}, .admins = {"alice"}}};
  std::map<std::string, std::string> sids_;
  logger::Capture log_;
};

}  // namespace oldclient::testing
