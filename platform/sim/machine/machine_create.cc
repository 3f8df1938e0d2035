// Creating a machine root.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <system_error>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "simcontrol/machine.h"
#include "platform/registry.h"
#include "simcontrol/registry.h"
#include "fs/winpath.h"
#include "machine/machine_notifications.h"
#include "security/default_security.h"

namespace platform::machine {

using errors::Fail;
using errors::Failf;
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSystemProfile = "C:\\Windows\\system32\\config\\systemprofile";

// Creates each Windows folder, with its missing parents, at its host place below root. Stops at
// the first failure and leaves the folders already made.
Status MakeDirs(const stdfs::path& root, std::initializer_list<std::string_view> windows_dirs) {
  for (auto dir : windows_dirs) {
    auto host = ToHost(root, dir);
    std::error_code ec;
    // The comma runs create_directories first and then tests ec; a path that ToHost refuses ends
    // the test before host is dereferenced.
    if (!host || (stdfs::create_directories(*host, ec), ec)) {
      return Failf("create machine {}: cannot create {}", root.string(), dir);
    }
  }
  return {};
}

Status MakeProfile(const stdfs::path& root, const std::string& profile) {
  for (auto sub : {"\\AppData\\Roaming", "\\AppData\\Local\\Temp", "\\Desktop", "\\Documents",
                   "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"}) {
    if (auto made = MakeDirs(root, {profile + sub}); !made) return made;
  }
  return {};
}

// Used for user names and the computer name alike. Refuses an empty name, one over 20 bytes, one
// with a listed character, and one made only of dots such as "..", which would be a path step
// below C:\Users.
Status CheckName(std::string_view name) {
  if (name.empty() || name.size() > 20 || !sim::ValidName(name) ||
      name.find_first_of("\\/[];=,+") != std::string_view::npos || name.find_first_not_of('.') == std::string_view::npos) {
    return Failf("\"{}\" is not a valid user name", name);
  }
  return {};
}

// Three numbers that make this machine's SIDs its own (S-1-5-21-a-b-c-RID).
std::string MachineSidPrefix() {
  std::random_device rd;
  std::uniform_int_distribution<std::uint32_t> dist(100'000'000u, 4'000'000'000u);
  return fmt::format("S-1-5-21-{}-{}-{}", dist(rd), dist(rd), dist(rd));
}

}  // namespace

// The build that goes with a Windows version, for example 7601 for 6.1 and 19045 for 10.0. A pair
// not in the table gives 0.
std::uint32_t TypicalBuild(std::uint32_t major, std::uint32_t minor) {
  struct Known {
    std::uint32_t major, minor, build;
  };
  constexpr Known kKnown[] = {{6, 0, 6002}, {6, 1, 7601}, {6, 2, 9200}, {6, 3, 9600}, {10, 0, 19045}};
  for (const auto& k : kKnown) {
    if (k.major == major && k.minor == minor) return k.build;
  }
  return 0;
}

// Checks the options and builds the whole MachineInfo in memory before making a folder, so bad
// options leave nothing on disk. A later failure can leave folders behind, but no machine.json.
Status Create(const stdfs::path& root, const CreateOptions& options) {
  std::error_code ec;
  if (stdfs::exists(root / "machine.json", ec)) {
    return Failf("create machine {}: it holds a machine already", root.string());
  }
  MachineInfo info;
  info.computer_name = options.computer_name;
  // The same two words that FromJson accepts, so that Load can read back what is saved here.
  if (options.consent != "allow" && options.consent != "deny") {
    return Failf("create machine: consent \"{}\" is not allow or deny", options.consent);
  }
  info.consent = options.consent;
  info.os_major = options.os_major;
  info.os_minor = options.os_minor;
  info.os_build = options.os_build;
  if (auto ok = CheckName(info.computer_name); !ok) return Fail(ok.error().Wrap("create machine: computer name"));

  // SYSTEM goes in first, so the duplicate check below also refuses a user called "system" in any
  // case.
  info.accounts.push_back(Account{kSystemSid, "SYSTEM", "NT AUTHORITY", kSystemProfile, true});
  const std::string prefix = MachineSidPrefix();
  // RIDs follow the order of options.users: the first user gets 1001, the second 1002, all behind
  // the one prefix drawn above.
  std::uint32_t rid = 1001;
  for (const auto& name : options.users) {
    if (auto ok = CheckName(name); !ok) return Fail(ok.error().Wrap("create machine"));
    if (info.FindAccountByName(name) != nullptr) return Failf("create machine: user {} given twice", name);
    bool admin = false;
    for (const auto& a : options.admins) admin = admin || wintext::EqualFold(a, name);
    info.accounts.push_back(
        Account{fmt::format("{}-{}", prefix, rid++), name, info.computer_name, "C:\\Users\\" + name, admin});
  }
  // The loop above marks only users that match an administrator, so a name matching no user would
  // pass unnoticed without this check. SYSTEM is found by name but is not one of the users.
  for (const auto& a : options.admins) {
    const Account* account = info.FindAccountByName(a);
    if (account == nullptr || account->sid == kSystemSid) {
      return Failf("create machine: administrator {} is not one of the users", a);
    }
  }
  if (!options.logged_on.empty()) {
    // Looked up only after the last push_back, so the pointer into accounts stays valid while it
    // is used.
    const Account* account = info.FindAccountByName(options.logged_on);
    if (account == nullptr || account->sid == kSystemSid) {
      return Failf("create machine: logged-on user {} is not one of the users", options.logged_on);
    }
    info.sessions.push_back(Session{1, account->sid, true});
  }

  stdfs::create_directories(root / "drives" / "C", ec);
  if (ec) return Failf("create machine {}: cannot create the folder", root.string());
  stdfs::create_directories(root / "state", ec);
  auto made = MakeDirs(root, {"C:\\Windows\\System32\\config\\systemprofile", "C:\\Program Files",
                              "C:\\Program Files (x86)", "C:\\ProgramData", "C:\\Users\\Public",
                              "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
                              "C:\\Windows\\SystemTemp", "C:\\Windows\\Temp"});
  if (!made) return made;
  // Covers SYSTEM too, whose profile lies below C:\Windows. These folders must exist before the
  // descriptors are set on them.
  for (const auto& account : info.accounts) {
    if (auto ok = MakeProfile(root, account.profile); !ok) return ok;
  }
  if (auto secured = sim::SetDefaultDescriptors(root); !secured) {
    return Fail(secured.error().Wrap(fmt::format("create machine {}", root.string())));
  }
  for (const auto& account : info.accounts) {
    if (account.sid == kSystemSid) continue;  // inside Windows, secured above
    if (auto secured = sim::SetProfileDescriptor(root, account.profile, account.sid); !secured) {
      return Fail(secured.error().Wrap(fmt::format("create machine {}", root.string())));
    }
  }
  // The machine's own stores first: machine.json, written last, marks a
  // complete machine.
  if (auto reg = registry::InitMachine(root, info); !reg) {
    return Fail(reg.error().Wrap(fmt::format("create machine {}: registry", root.string())));
  }
  if (auto made = MakeNotificationStores(root, info); !made) {
    return Fail(made.error().Wrap(fmt::format("create machine {}: notifications", root.string())));
  }
  // Only the logged-on user's hive is loaded.
  for (const auto& account : info.accounts) {
    // At most one session was added above, so front() is the logged-on user's. With nobody logged
    // on, no account is skipped.
    if (!info.sessions.empty() && info.sessions.front().sid == account.sid) continue;
    if (auto unloaded = registry::UnloadUserHive(root, account.sid); !unloaded) {
      return Fail(unloaded.error().Wrap(fmt::format("create machine {}: registry", root.string())));
    }
  }
  // Until this succeeds, Root and Load find no machine here, because both need machine.json.
  return Save(root, info);
}

}  // namespace platform::machine
