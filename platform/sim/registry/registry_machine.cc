// The registry of a new simulated machine: the profile list and the users'
// hives, loaded and unloaded.
#include "platform/registry.h"
#include "registry/registry_store.h"
#include "registry/registry_text.h"
#include "simcontrol/registry.h"

namespace platform::registry {
namespace {

constexpr std::string_view kProfileList =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The profile folders Windows records for its service accounts.
std::string ProfileImagePath(const machine::Account& account) {
  // The %systemroot% stays unexpanded here, which is why InitMachine stores the path as EXPAND_SZ.
  // Other accounts give their own profile, which may be empty.
  if (account.sid == "S-1-5-18") return "%systemroot%\\system32\\config\\systemprofile";
  if (account.sid == "S-1-5-19") return "%systemroot%\\ServiceProfiles\\LocalService";
  if (account.sid == "S-1-5-20") return "%systemroot%\\ServiceProfiles\\NetworkService";
  return account.profile;
}

}  // namespace

// The writes below share one transaction, so an early return rolls back the accounts already
// entered. tx is declared after the store and therefore ends first, while the connection its
// rollback needs is still open.
Status InitMachine(const std::filesystem::path& root, const machine::MachineInfo& info) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, store::Store::Open(root));
  store::Store& s = *opened;
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  ZARVO_ASSIGN_OR_RETURN(auto list, s.EnsurePath(s.machine_root(), kProfileList));

  std::vector<machine::Account> accounts;
  if (info.FindAccount(machine::kSystemSid) == nullptr) {
    accounts.push_back(machine::Account{machine::kSystemSid, "SYSTEM", "NT AUTHORITY", "", false});
  }
  accounts.insert(accounts.end(), info.accounts.begin(), info.accounts.end());
  for (const auto& account : accounts) {
    std::string path = ProfileImagePath(account);
    // An account without a profile path gets neither a list entry nor a hive.
    if (path.empty()) continue;
    ZARVO_ASSIGN_OR_RETURN(auto entry, s.EnsureChild(list, account.sid));
    auto data = text::EncodeString(path);
    if (!data) return errors::Failf("profile path of {} holds a NUL", account.sid);
    if (auto put = s.PutValue(entry, "ProfileImagePath", EXPAND_SZ, *data); !put) return put;
    // A hive that exists is kept, and an unloaded one stays unloaded, so running this again on the
    // same machine loses no user's keys.
    ZARVO_RETURN_IF_ERROR(s.EnsureHive(account.sid));
  }
  return tx.Commit();
}

bool HiveAlwaysLoaded(std::string_view sid) {
  return sid == machine::kSystemSid || sid == "S-1-5-19" || sid == "S-1-5-20";
}

// An unknown SID gets an empty hive, and loading a hive that is already loaded changes nothing.
Status LoadUserHive(const std::filesystem::path& root, std::string_view sid) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, store::Store::Open(root));
  ZARVO_ASSIGN_OR_RETURN(auto tx, opened->Begin());
  ZARVO_RETURN_IF_ERROR(opened->LoadHive(sid));
  return tx.Commit();
}

Status UnloadUserHive(const std::filesystem::path& root, std::string_view sid) {
  // Returns success before the store is opened, so a call for a service account takes no lock and
  // creates no database.
  if (HiveAlwaysLoaded(sid)) return {};
  ZARVO_ASSIGN_OR_RETURN(auto opened, store::Store::Open(root));
  ZARVO_ASSIGN_OR_RETURN(auto tx, opened->Begin());
  ZARVO_RETURN_IF_ERROR(opened->UnloadHive(sid));
  return tx.Commit();
}

}  // namespace platform::registry
