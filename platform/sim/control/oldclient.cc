// The older client's installation on the simulated machine (simcontrol/oldclient.h).
#include "simcontrol/oldclient.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/wintext/wintext.h"
#include "platform/process.h"
#include "registry/registry_store.h"
#include "registry/registry_text.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/shelllink.h"

namespace platform::oldclient {
namespace {

namespace stdfs = std::filesystem;
using registry::store::Store;

// A path under a user's hive, so WriteRegistry opens it below each hive rather than below the
// machine root.
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kListFile = "unins000.json";
constexpr const char* kUninstaller = "unins000.exe";

// What a shortcut the installation makes points at.
struct Shortcut {
  std::string lnk_path;  // Windows path of the .lnk file
  std::string target;
  std::string arguments;
  std::string working_directory;
  std::string icon_location;
  int icon_index = 0;
  std::string description;
};

// Gives the host path of a Windows path once the folders above it exist. The file itself isn't
// made, and folders that are already there are no error.
Result<stdfs::path> MakeParent(const stdfs::path& root, const std::string& windows_path) {
  ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(root, windows_path));
  std::error_code ec;
  stdfs::create_directories(host.parent_path(), ec);
  if (ec) return errors::Failf("install old client: create the folder of {}: {}", windows_path, ec.message());
  return host;
}

// Replaces whatever the file held. Binary mode keeps the bytes as given, which the encoded
// shortcuts need as much as the text files.
Status WriteHostFile(const stdfs::path& root, const std::string& windows_path, std::string_view content) {
  ZARVO_ASSIGN_OR_RETURN(auto host, MakeParent(root, windows_path));
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // One check covers the open, the write and the flush: a stream that failed to open stays failed
  // through both calls. Without the flush, an error on buffered bytes would only come up in the
  // destructor, which reports nothing.
  if (!out.flush()) return errors::Failf("install old client: cannot write {}", windows_path);
  return {};
}

// Writes the .lnk files of `shortcuts`, as the installation makes them.
Status CreateShortcuts(const stdfs::path& root, const std::vector<Shortcut>& shortcuts) {
  for (const auto& shortcut : shortcuts) {
    ZARVO_ASSIGN_OR_RETURN(auto bytes, shelllink::EncodeShortcut(shelllink::ShortcutSpec{
                                           .target = shortcut.target,
                                           .arguments = shortcut.arguments,
                                           .working_directory = shortcut.working_directory,
                                           .icon_location = shortcut.icon_location,
                                           .icon_index = shortcut.icon_index,
                                           .description = shortcut.description}));
    ZARVO_RETURN_IF_ERROR(WriteHostFile(root, shortcut.lnk_path, bytes));
  }
  return {};
}

// Overwriting lets an installation run again on a machine that still has the earlier program
// files.
Status CopyProgram(const stdfs::path& root, const stdfs::path& program, const std::string& windows_path) {
  ZARVO_ASSIGN_OR_RETURN(auto host, MakeParent(root, windows_path));
  std::error_code ec;
  stdfs::copy_file(program, host, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return errors::Failf("install old client: copy {} to {}: {}", program.string(), windows_path, ec.message());
  return {};
}

Status PutString(Store& s, std::int64_t key, std::string_view name, std::string_view text) {
  auto data = registry::text::EncodeString(text);
  if (!data) return errors::Failf("install old client: value {} holds a NUL", name);
  return s.PutValue(key, name, registry::SZ, *data);
}

// The bytes go in little-endian order, as the registry keeps a DWORD: 120 becomes 78 00 00 00 in
// hex.
Status PutDword(Store& s, std::int64_t key, std::string_view name, std::uint32_t value) {
  const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                         static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 24)};
  return s.PutValue(key, name, registry::DWORD, data);
}

struct User {
  // Not owned. It comes from the MachineInfo given to FindUsers, so that object has to outlive the
  // list of users.
  const machine::Account* account;
  bool local_data;
};

// Checks both lists of names against each other and against the machine before anything is
// written. The result keeps the order of options.users, which later decides the order of the
// shortcuts and who runs the client.
Result<std::vector<User>> FindUsers(const machine::MachineInfo& info, const OldClientOptions& options) {
  std::vector<User> users;
  for (const auto& name : options.users) {
    const machine::Account* account = info.FindAccountByName(name);
    // The profile is the start of each path made for the user; an empty one would give paths such
    // as "\Desktop\..." that belong to nobody.
    if (account == nullptr || account->profile.empty()) {
      return errors::Failf("install old client: {} is no user with a profile", name);
    }
    bool local = false;
    // Names match without regard to case, so "Bob" here marks the user given as "bob".
    for (const auto& l : options.local_data_users) local = local || wintext::EqualFold(l, name);
    users.push_back(User{account, local});
  }
  // The same comparison the other way round. Without it, a misspelt name would be ignored and that
  // user's data would end up under Roaming with no error.
  for (const auto& l : options.local_data_users) {
    bool named = false;
    for (const auto& name : options.users) named = named || wintext::EqualFold(l, name);
    if (!named) return errors::Failf("install old client: {} has data under Local but is not one of the users", l);
  }
  return users;
}

// The uninstall record, and for each user the settings key and the Run value.
Status WriteRegistry(const stdfs::path& root, const OldClientNames& names, const InstalledOldClient& installed,
                     const std::vector<User>& users) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, Store::Open(root));
  Store& s = *opened;
  // The machine's record and the values of all users go into one transaction. An error return from
  // a step below leaves before the Commit at the end.
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  ZARVO_ASSIGN_OR_RETURN(auto record, s.EnsurePath(s.machine_root(), names.uninstall_key));
  ZARVO_RETURN_IF_ERROR(PutString(s, record, "Inno Setup: App Path", installed.program_folder));
  ZARVO_RETURN_IF_ERROR(PutString(s, record, "DisplayName", names.app_name));
  ZARVO_RETURN_IF_ERROR(PutString(s, record, "DisplayIcon", installed.exe));
  // The quotes are part of the value, because the program folder's path contains spaces.
  ZARVO_RETURN_IF_ERROR(PutString(s, record, "UninstallString", fmt::format("\"{}\"", installed.uninstaller)));
  for (const auto& user : users) {
    // Hives are found by SID, not by name. A user needn't be logged on: the settings wait in the
    // hive until it is loaded.
    ZARVO_ASSIGN_OR_RETURN(auto hive, s.EnsureHive(user.account->sid));
    ZARVO_ASSIGN_OR_RETURN(auto settings, s.EnsurePath(hive, names.settings_key));
    ZARVO_RETURN_IF_ERROR(PutString(s, settings, "AccountEmail", user.account->name + "@example.com"));
    // Only the value is written; the folder it names isn't created here. For the profile
    // C:\Users\alice it is a folder named after the client directly below that profile.
    ZARVO_RETURN_IF_ERROR(PutString(s, settings, "SyncFolder", user.account->profile + "\\" + names.app_name));
    ZARVO_RETURN_IF_ERROR(PutDword(s, settings, "StartAtLogin", 1));
    ZARVO_ASSIGN_OR_RETURN(auto window, s.EnsurePath(settings, "Window"));
    ZARVO_RETURN_IF_ERROR(PutDword(s, window, "Left", 120));
    ZARVO_RETURN_IF_ERROR(PutDword(s, window, "Top", 80));
    ZARVO_ASSIGN_OR_RETURN(auto run, s.EnsurePath(hive, kRunKey));
    // The value's name has to equal the "name" that InstallOldClient puts under run_values in the
    // list file, and its text is the command line the client is also started with at the end.
    ZARVO_RETURN_IF_ERROR(PutString(s, run, names.app_name, fmt::format("\"{}\" /autostart", installed.exe)));
  }
  return tx.Commit();
}

// The folder is the profile, then AppData\Local or AppData\Roaming, then data_folder, then
// app_name. A user gets one of the two branches, never both.
Status WriteAppData(const stdfs::path& root, const OldClientNames& names, const User& user) {
  std::string data = fmt::format("{}\\AppData\\{}\\{}\\{}", user.account->profile,
                                 user.local_data ? "Local" : "Roaming", names.data_folder, names.app_name);
  ZARVO_RETURN_IF_ERROR(WriteHostFile(root, data + "\\settings.ini",
                                      fmt::format("[account]\nemail={}@example.com\n", user.account->name)));
  return WriteHostFile(root, data + "\\logs\\client.log", "client started\n");
}

// The first named user who is logged on, and the session.
std::optional<process::ProcessIdentity> RunningUser(const machine::MachineInfo& info, const std::vector<User>& users) {
  // The order of the named users decides, not the order of the sessions: with users alice and bob
  // both logged on, alice is chosen even if bob's session is listed first.
  for (const auto& user : users) {
    for (const auto& session : info.sessions) {
      if (session.sid == user.account->sid) return process::ProcessIdentity{session.sid, false, session.id};
    }
  }
  return std::nullopt;
}

}  // namespace

// Works in a fixed order: checks, program files, the list file, shortcuts, registry, users' data,
// and the running client last. The checks come before the first write, so refused options leave
// the machine as it was. A later error returns at once and keeps what was already written.
Result<InstalledOldClient> InstallOldClient(const stdfs::path& root, const OldClientOptions& options) {
  const OldClientNames& names = options.names;
  // These names become parts of file and key paths. An empty app_name, for instance, would turn
  // the program into "\.exe".
  for (const auto* name : {&names.app_name, &names.uninstall_key, &names.settings_key, &names.data_folder,
                           &names.start_menu_folder}) {
    if (name->empty()) return errors::Failf("install old client: a name of the old client is empty");
  }
  // Has to stay alive to the end of the function, since the entries of `users` point to its
  // accounts.
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  ZARVO_ASSIGN_OR_RETURN(auto users, FindUsers(info, options));

  InstalledOldClient installed;
  installed.program_folder = "C:\\Program Files (x86)\\" + names.app_name;
  installed.exe = installed.program_folder + "\\" + names.app_name + ".exe";
  installed.setup_helper = installed.program_folder + "\\" + names.app_name + "SetupHelper.exe";
  installed.uninstaller = installed.program_folder + "\\" + kUninstaller;
  const std::string list = installed.program_folder + "\\" + kListFile;
  ZARVO_RETURN_IF_ERROR(CopyProgram(root, options.client_program, installed.exe));
  // The helper is the same program as the client under a second name.
  ZARVO_RETURN_IF_ERROR(CopyProgram(root, options.client_program, installed.setup_helper));
  ZARVO_RETURN_IF_ERROR(CopyProgram(root, options.uninstaller_program, installed.uninstaller));
  // Passed on even when no code is set, which removes a code file left by an earlier installation
  // in the same folder.
  ZARVO_RETURN_IF_ERROR(SetOldClientUninstallerExitCode(root, installed.program_folder, options.uninstaller_exit_code));

  std::vector<Shortcut> shortcuts;
  auto shortcut_to = [&](std::string lnk) {
    shortcuts.push_back(Shortcut{std::move(lnk), installed.exe, "", installed.program_folder, installed.exe, 0,
                                 names.app_name});
  };
  for (const auto& user : users) shortcut_to(user.account->profile + "\\Desktop\\" + names.app_name + ".lnk");
  // One shortcut for the whole machine, below the shared program data, after the desktop shortcuts
  // of the users.
  shortcut_to(fmt::format("{}\\Microsoft\\Windows\\Start Menu\\Programs\\{}\\{}.lnk", info.program_data,
                          names.start_menu_folder, names.app_name));

  // The ordered type writes the keys in the order they are set here, not sorted by name.
  nlohmann::ordered_json record;
  record["uninstall_key"] = names.uninstall_key;
  // The list names itself too, so that following it removes it with the programs.
  record["files"] = {installed.exe, installed.setup_helper, installed.uninstaller, list};
  record["shortcuts"] = nlohmann::json::array();
  // Starting from an empty array makes an installation without users write [] instead of null.
  record["run_values"] = nlohmann::json::array();
  for (const auto& shortcut : shortcuts) {
    // WriteHostFile makes the folder again later. Doing it here as well lets a path that can't be
    // mapped fail before the list is written.
    ZARVO_RETURN_IF_ERROR(MakeParent(root, shortcut.lnk_path));
    record["shortcuts"].push_back(shortcut.lnk_path);
    installed.shortcuts.push_back(shortcut.lnk_path);
  }
  for (const auto& user : users) {
    // With two braced pairs, each led by a string, the JSON library builds an object with the keys
    // "sid" and "name", not a nested array.
    record["run_values"].push_back({{"sid", user.account->sid}, {"name", names.app_name}});
  }
  ZARVO_RETURN_IF_ERROR(WriteHostFile(root, list, record.dump(2) + "\n"));
  ZARVO_RETURN_IF_ERROR(CreateShortcuts(root, shortcuts));

  // The record names the program and the uninstaller, so it is written once both are in place.
  ZARVO_RETURN_IF_ERROR(WriteRegistry(root, names, installed, users));
  for (const auto& user : users) ZARVO_RETURN_IF_ERROR(WriteAppData(root, names, user));

  // Started last, when its image, settings and data are all there. If none of the named users is
  // logged on, nothing starts and pid stays empty.
  if (auto who = RunningUser(info, users)) {
    ZARVO_ASSIGN_OR_RETURN(auto started,
                           process::StartProcessAs(root, *who, installed.exe,
                                                   fmt::format("\"{}\" /autostart", installed.exe), {}));
    installed.pid = started.pid;
  }
  return installed;
}

// A code is written as decimal text, so 3 gives a file holding "3". Without a code the file is
// removed.
Status SetOldClientUninstallerExitCode(const stdfs::path& root, const std::string& program_folder,
                                       std::optional<int> code) {
  // The stand-in reads "<its own image>.exitcode".
  std::string file = program_folder + "\\" + kUninstaller + ".exitcode";
  if (code) return WriteHostFile(root, file, std::to_string(*code));
  ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(root, file));
  std::error_code ec;
  // A file that isn't there is no error for remove, so clearing a code that was never set
  // succeeds.
  stdfs::remove(host, ec);
  if (ec) return errors::Failf("old client: remove {}: {}", file, ec.message());
  return {};
}

}  // namespace platform::oldclient
