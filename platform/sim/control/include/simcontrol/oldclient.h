// The older client of a brand, installed on the simulated machine the way its
// Inno Setup installer installed it for the whole machine, for tests and
// zarvo-machine:
//
//   C:\Program Files (x86)\<AppName>\   <AppName>.exe (the client stand-in),
//                                        <AppName>SetupHelper.exe (the same),
//                                        unins000.exe (its uninstaller stand-in),
//                                        unins000.json (what the uninstaller removes)
//   HKLM\<uninstall key>                 DisplayName, DisplayIcon, UninstallString
//                                        (quoted), "Inno Setup: App Path"
//   for each named user:
//     HKU\<SID>\<settings key>           a few values and the subkey Window
//     HKU\<SID>\Software\Microsoft\Windows\CurrentVersion\Run\<AppName>
//                                        "<exe>" /autostart
//     <profile>\AppData\Roaming (or Local)\<data folder>\<AppName>\...  a settings
//                                        file and a log
//     <profile>\Desktop\<AppName>.lnk    (listed; see below)
//   <ProgramData>\Microsoft\Windows\Start Menu\Programs\<start-menu folder>\<AppName>.lnk
//                                        (listed; see below)
//   a running process of <AppName>.exe as the first named user who is logged on
//
// The shortcut files (to the client, in the shell's .lnk format) are written
// and listed in unins000.json.
//
// The uninstaller, run with /SILENT /VERYSILENT /NORESTART /SUPPRESSMSGBOXES,
// removes the program files (the folder stays), the listed shortcuts, the Run
// values in the hives that are loaded and the uninstall record, keeps users'
// settings keys and AppData, prints what it did and exits with the scripted
// code (SetOldClientUninstallerExitCode), else 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace platform::oldclient {

using errors::Result;
using errors::Status;

struct OldClientNames {
  std::string app_name;          // AppName: program folder, executable, DisplayName
  std::string uninstall_key;     // below HKLM: SOFTWARE\...\Uninstall\<AppName>_is1
  std::string settings_key;      // below HKU\<SID>: Software\<organisation>\<application>
  std::string data_folder;       // below AppData\Roaming or AppData\Local: the organisation
  std::string start_menu_folder; // below the common Programs folder
};

struct OldClientOptions {
  OldClientNames names;
  std::filesystem::path client_program;       // host program of the client stand-in
  std::filesystem::path uninstaller_program;  // host program of the uninstaller stand-in
  std::vector<std::string> users;             // account names with settings, data, Run value, desktop shortcut
  std::vector<std::string> local_data_users;  // of those, whose data lies under AppData\Local
  std::optional<int> uninstaller_exit_code;   // scripted; none: the uninstaller's own outcome
};

struct InstalledOldClient {
  std::string program_folder;          // C:\Program Files (x86)\<AppName>
  std::string exe;                     // ...\<AppName>.exe
  std::string setup_helper;            // ...\<AppName>SetupHelper.exe
  std::string uninstaller;             // ...\unins000.exe
  std::vector<std::string> shortcuts;  // Windows paths of the .lnk files
  std::optional<std::uint32_t> pid;    // the running client; none when no named user is logged on
};

// Installs the older client on the machine at `root` as its operator, without
// access checks; users' hives are written whether loaded or not. Fails when a
// name is empty, a user is no account of the machine (or has no profile), a
// program cannot be copied, the registry cannot be written or the client
// cannot be started; what was done before the failure stays.
[[nodiscard]] Result<InstalledOldClient> InstallOldClient(const std::filesystem::path& root,
                                                          const OldClientOptions& options);

// Scripts the exit code of the uninstaller in `program_folder` (a Windows
// path); none: its own outcome again. Fails when the folder cannot be written.
[[nodiscard]] Status SetOldClientUninstallerExitCode(const std::filesystem::path& root,
                                                     const std::string& program_folder,
                                                     std::optional<int> code);

}  // namespace platform::oldclient
