// The security records of the simulated Task Scheduler's tasks and folders:
// the root folder's, what a new folder or task takes from its folder, where
// the records are kept and the caller's access check.
#include <nlohmann/json.hpp>

#include "process/process_internal.h"
#include "security/file_access.h"
#include "security/security_internal.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler::internal {
namespace {

namespace sec = platform::security;

// File inside a folder's own directory that holds its descriptor as SDDL text.
constexpr const char* kFolderRecord = ":security";

// Full control, read, and read and run of tasks and folders.
constexpr std::uint32_t kFull = sec::kFileAllAccess;
constexpr std::uint32_t kRead = sec::kFileGenericRead;
constexpr std::uint32_t kReadRun = sec::kFileGenericRead | sec::kFileGenericExecute;

// Both flags are needed for an entry to reach tasks (objects) as well as subfolders (containers).
constexpr std::uint32_t kInherit = sec::kObjectInheritAce | sec::kContainerInheritAce;

// Rejects text that parses but lacks an owner or a DACL, since a descriptor without a DACL would
// grant everyone full access. Callers then derive a descriptor from the folder above.
std::optional<sec::SecurityDescriptor> Parse(const std::string& sddl) {
  auto parsed = sec::ConvertStringSecurityDescriptor(sddl);
  if (!parsed || !parsed->has_dacl || parsed->owner.empty()) return std::nullopt;
  return *parsed;
}

bool IsServiceAccount(const std::string& sid) {
  return sid == sec::kSidLocalSystem || sid == sec::kSidLocalService || sid == sec::kSidNetworkService;
}

}  // namespace

sec::SecurityDescriptor RootFolderSecurity() {
  sec::SecurityDescriptor root;
  root.owner = sec::kSidLocalSystem;
  root.has_dacl = true;
  root.dacl_protected = true;
  // The right to add tasks carries no inheritance flags, so standard users can register in the
  // root but gain nothing by it in subfolders. The creator-owner entry is inherit-only: it grants
  // nothing on the root and serves to give the owner of a new child full control.
  root.dacl = {
      {sec::AceType::AccessAllowed, kInherit, kFull, sec::kSidLocalSystem},
      {sec::AceType::AccessAllowed, kInherit, kFull, sec::kSidAdministrators},
      {sec::AceType::AccessAllowed, kInherit, kRead, sec::kSidAuthenticatedUsers},
      {sec::AceType::AccessAllowed, 0, kAddTask, sec::kSidAuthenticatedUsers},
      {sec::AceType::AccessAllowed, kInherit | sec::kInheritOnlyAce, kFull, sec::kSidCreatorOwner},
  };
  return root;
}

sec::SecurityDescriptor NewFolderSecurity(const sec::SecurityDescriptor& parent, const std::string& owner) {
  sec::SecurityDescriptor folder;
  folder.owner = owner;
  folder.has_dacl = true;
  sim::Inherit(parent.dacl, true, owner, folder.dacl);
  return folder;
}

// Lets the user a task runs as read and run it without owning it: a Start task that SYSTEM
// registers for alice can be run by her, but not replaced or deleted. Group principals and service
// accounts get no such entry.
sec::SecurityDescriptor NewTaskSecurity(const sec::SecurityDescriptor& folder, const std::string& owner,
                                        const std::string& runs_as) {
  sec::SecurityDescriptor task;
  task.owner = owner;
  task.has_dacl = true;
  if (!runs_as.empty() && !IsServiceAccount(runs_as)) {
    task.dacl.push_back({sec::AceType::AccessAllowed, 0, kReadRun, runs_as});
  }
  // Inherited entries are added after the explicit one, which keeps the usual order of a DACL.
  sim::Inherit(folder.dacl, false, owner, task.dacl);
  return task;
}

// Walks from the store's root down to the folder, because a level without a usable record takes
// its security from the level above. If only A in A\B has a record, B's is derived from A's with
// SYSTEM as owner. Nothing derived here is written back.
sec::SecurityDescriptor FolderSecurity(const std::filesystem::path& root, const std::filesystem::path& host) {
  auto security = RootFolderSecurity();
  auto at = StoreRoot(root);
  const auto below = host.lexically_relative(at);
  if (below.empty() || below == ".") return security;
  for (const auto& name : below) {
    at /= name;
    auto text = process::internal::ReadWholeFile(at / kFolderRecord);
    auto stored = text ? Parse(*text) : std::nullopt;
    // A stored descriptor replaces what came from above and is not merged with it.
    security = stored ? *stored : NewFolderSecurity(security, sec::kSidLocalSystem);
  }
  return security;
}

Status WriteFolderSecurity(const std::filesystem::path& host, const sec::SecurityDescriptor& security) {
  if (auto written = process::internal::WriteFileAtomic(host / kFolderRecord,
                                                        sec::ConvertSecurityDescriptorToString(security) + "\n");
      !written) {
    // Keeps the HRESULT of the failed write and replaces only its message.
    return errors::Fail(Hresult(HresultOf(written.error()), "write task folder security"));
  }
  return {};
}

// Prefers the descriptor stored in the task's own file. Without a usable one it derives what a
// task made by SYSTEM in that folder would get, including the principal's right to run it.
sec::SecurityDescriptor TaskSecurity(const std::filesystem::path& root, const std::filesystem::path& host) {
  std::string sddl;
  Principal principal;
  if (auto text = process::internal::ReadWholeFile(host)) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    // The type checks come first because parsing reports bad JSON without throwing, whereas get
    // would throw on a value that is no string.
    if (j.is_object() && j.contains("security") && j["security"].is_string()) sddl = j["security"].get<std::string>();
    if (auto definition = FromJson(*text)) principal = definition->principal;
  }
  if (auto stored = Parse(sddl)) return *stored;
  return NewTaskSecurity(FolderSecurity(root, host.parent_path()), sec::kSidLocalSystem,
                         PrincipalSid(root, principal));
}

std::string ToJson(const TaskDefinition& definition, const sec::SecurityDescriptor& security) {
  // The ordered JSON type keeps the definition's fields in their order and puts the security last;
  // the plain type would sort them by name.
  auto j = nlohmann::ordered_json::parse(ToJson(definition));
  j["security"] = sec::ConvertSecurityDescriptorToString(security);
  return j.dump(2) + "\n";
}

// Returns an empty string for a group principal, an unknown account or a machine that cannot be
// loaded; NewTaskSecurity then adds no entry for the principal.
std::string PrincipalSid(const std::filesystem::path& root, const Principal& principal) {
  if (principal.user_id.empty()) return {};
  auto info = machine::Load(root);
  if (!info) return {};
  const auto* account = ResolveAccount(*info, principal.user_id);
  return account == nullptr ? std::string() : account->sid;
}

// Denies access when the machine cannot be loaded or no token can be made for the caller.
bool Granted(const std::filesystem::path& root, const process::ProcessIdentity& who,
             const sec::SecurityDescriptor& security, std::uint32_t desired) {
  auto info = machine::Load(root);
  if (!info) return false;
  auto token = sec::TokenFor(*info, who.sid, who.elevated, who.session);
  return token && sec::AccessCheck(security, *token, desired);
}

// The owner is taken from the token, so elevation can change it: alice, unelevated, may not
// replace a task she registered elevated. Without a token the caller's own SID is used.
std::string CreatorOwner(const std::filesystem::path& root, const process::ProcessIdentity& who) {
  auto info = machine::Load(root);
  if (!info) return who.sid;
  auto token = sec::TokenFor(*info, who.sid, who.elevated, who.session);
  return token ? sim::DefaultOwner(*token) : who.sid;
}

}  // namespace platform::taskscheduler::internal
