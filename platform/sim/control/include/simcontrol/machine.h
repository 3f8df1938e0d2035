// The simulated Windows machine: a folder (the machine root) standing for one
// PC. This header belongs to the simulation backend; programs use it only
// through the Win32-shaped interfaces, tests and tools use it directly.
//
//   <root>/machine.json     OS version, accounts, sessions, consent answer
//   <root>/drives/C/...     drive C:
//   <root>/shares/<server>/<share>/...   share \\server\share
//   <root>/state/...        the layer's own records (pending reboot moves, ...)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace platform::machine {

using errors::Result;
using errors::Status;

// Environment variable naming the machine root.
inline constexpr const char* kMachineEnv = "ZARVO_MACHINE";

struct Account {
  std::string sid;      // S-1-5-18, S-1-5-21-...-1001
  std::string name;     // SYSTEM, alice
  std::string domain;   // NT AUTHORITY, DESKTOP-SIM
  std::string profile;  // Windows path of the profile folder; empty: none
  bool admin = false;   // member of Administrators
};

struct Session {
  std::uint32_t id = 0;
  std::string sid;      // the account logged on in it
  bool console = false; // the active console session
};

struct MachineInfo {
  std::string computer_name;
  std::uint32_t os_major = 10, os_minor = 0, os_build = 19045;
  std::string program_data = "C:\\ProgramData";  // empty: the known-folder query fails
  std::vector<Account> accounts;
  std::vector<Session> sessions;
  std::string consent = "allow";  // answer to elevation prompts: allow | deny

  [[nodiscard]] const Account* FindAccount(std::string_view sid) const;
  [[nodiscard]] const Account* FindAccountByName(std::string_view name) const;
  [[nodiscard]] const Session* ConsoleSession() const;
};

inline constexpr const char* kSystemSid = "S-1-5-18";

// The machine root: ZARVO_MACHINE, else the nearest ancestor of the running
// executable that holds machine.json. Neither: an error saying so.
[[nodiscard]] Result<std::filesystem::path> Root();

// Reads <root>/machine.json (fails when missing or malformed).
[[nodiscard]] Result<MachineInfo> Load(const std::filesystem::path& root);
// Writes <root>/machine.json whole (temporary file and rename).
[[nodiscard]] Status Save(const std::filesystem::path& root, const MachineInfo& info);

// Maps a Windows path ("\\?\C:\x", "C:\x", "C:/x", "\\server\share\x") to the
// host file below the root, finding existing names without regard to letter
// case. The path must be absolute (see fs::GetFullPathName). A path on no
// drive of the machine: ERROR_PATH_NOT_FOUND. A path below a shadow copy's
// device object ("\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy<n>\x") maps
// to the snapshot's copy <root>/snapshots/<n>/x (see vss.h).
[[nodiscard]] Result<std::filesystem::path> ToHost(const std::filesystem::path& root,
                                                   std::string_view windows_path);
// The same against Root().
[[nodiscard]] Result<std::filesystem::path> ToHost(std::string_view windows_path);

// Maps a host path below <root>/drives, <root>/shares or <root>/snapshots back
// to its Windows form ("C:\x", "C:\" for a drive root, "\\server\share\x",
// a shadow copy's device path). Outside: error.
[[nodiscard]] Result<std::string> FromHost(const std::filesystem::path& root,
                                           const std::filesystem::path& host_path);
[[nodiscard]] Result<std::string> FromHost(const std::filesystem::path& host_path);

struct CreateOptions {
  std::string computer_name = "DESKTOP-SIM";
  std::vector<std::string> users = {"alice"};  // standard users with profiles
  std::vector<std::string> admins = {"alice"}; // which of them are administrators
  std::string logged_on = "alice";             // console user; empty: nobody
  std::string consent = "allow";
  // The Windows version RtlGetVersion reports (Windows 10 22H2 by default).
  std::uint32_t os_major = 10, os_minor = 0, os_build = 19045;
};

// The build number Windows <major>.<minor> had when it was last serviced
// (6.1: 7601, 6.3: 9600, 10.0: 19045, ...); 0 for a version it does not know.
[[nodiscard]] std::uint32_t TypicalBuild(std::uint32_t major, std::uint32_t minor);

// Creates a machine root of the Windows version of `options`: drive C with Windows, Program Files, ProgramData and
// Users\<name> profiles (AppData\Roaming, AppData\Local, Desktop), SYSTEM and
// the users as accounts, the console session, the machine's registry
// (registry::InitMachine; only the logged-on user's hive and SYSTEM's are
// loaded), and each account's notification database and
// settings (wpndatabase.db in <profile>\AppData\Local\Microsoft\Windows\Notifications
// and the key HKU\<SID>\Software\Microsoft\Windows\CurrentVersion\Notifications\Settings).
// Fails when `root` already holds a machine, when an administrator or the
// logged-on user is not among the users, when a name is given twice or is no
// valid account name, or when consent is not allow|deny.
[[nodiscard]] Status Create(const std::filesystem::path& root, const CreateOptions& options);

// Carries out the pending delete-on-reboot moves in the order they were
// recorded and clears the record, then fires the boot triggers of the Task
// Scheduler (a delayed one falls due on the machine clock; a task that cannot
// start records that as its last result); returns the Windows paths deleted.
// Processes and sessions stay.
[[nodiscard]] Result<std::vector<std::string>> Reboot(const std::filesystem::path& root);

}  // namespace platform::machine
