// Private namespaces across the processes of a simulated machine: object
// folders in the machine's state folder (see mutex_store.h), and this
// process's aliases for the namespaces it holds open.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/identity.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "simcontrol/machine.h"
#include "sync/mutex_store.h"
#include "sync/object_files.h"

namespace platform::sync {

// A handle to a namespace: its shared lock on the namespace's handles file,
// and the alias it was opened under.
struct PrivateNamespace::Impl {
  Impl(int handles_fd, std::string alias, std::filesystem::path space)
      : handles_fd(handles_fd), alias(std::move(alias)), space(std::move(space)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { ::close(handles_fd); }

  const int handles_fd;
  const std::string alias;
  const std::filesystem::path space;  // the namespace's folder below the machine root
};

namespace {

namespace stdfs = std::filesystem;

// The handles of this process with their aliases, oldest first (an expired
// entry: closed).
std::mutex& AliasesLock() {
  static std::mutex mu;
  return mu;
}
std::vector<std::weak_ptr<PrivateNamespace::Impl>>& Aliases() {
  static std::vector<std::weak_ptr<PrivateNamespace::Impl>> aliases;
  return aliases;
}

// The boundary with its SIDs in one order, as JSON and as the folder's name.
nlohmann::json BoundaryJson(const BoundaryDescriptor& boundary) {
  std::vector<std::string> sids = boundary.sids;
  std::sort(sids.begin(), sids.end());
  sids.erase(std::unique(sids.begin(), sids.end()), sids.end());
  return {{"name", boundary.name}, {"sids", sids}};
}

// Checks the arguments and that the caller is inside the boundary; the
// namespace's folder below the machine root.
errors::Result<stdfs::path> Enter(const BoundaryDescriptor& boundary, std::string_view alias) {
  if (boundary.name.empty() || alias.empty() || alias.find('\\') != std::string_view::npos || alias == "Global" ||
      alias == "Local") {
    return errors::Fail(Win32Error(kErrorInvalidParameter));
  }
  ZARVO_ASSIGN_OR_RETURN(auto token, security::GetTokenInformation());
  for (const auto& sid : boundary.sids) {
    const bool held =
        sid == token.user || std::find(token.groups.begin(), token.groups.end(), sid) != token.groups.end();
    if (!held) return errors::Fail(Win32Error(kErrorAccessDenied));
  }
  std::string key = boundary.name;
  for (const auto& sid : BoundaryJson(boundary)["sids"]) key += "\n" + sid.get<std::string>();
  return stdfs::path("state") / "namespaces" / internal::EncodeName("n-", key);
}

// Opens (`create` false) or creates the namespace of `boundary`.
Result<PrivateNamespace> Take(const security::SecurityDescriptor* security, const BoundaryDescriptor& boundary,
                              std::string_view alias, bool create) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto me, CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto space, Enter(boundary, alias));
  const std::string folder = (root / space).string();

  ZARVO_ASSIGN_OR_RETURN(auto guard, internal::Guard::Take(folder));
  ZARVO_ASSIGN_OR_RETURN(auto handles, internal::LockHandles(folder));
  auto fail = [&](std::uint32_t code) -> Result<PrivateNamespace> {
    ::close(handles.fd);
    return errors::Fail(Win32Error(code));
  };
  if (create && handles.existed) return fail(kErrorAlreadyExists);
  if (!create && !handles.existed) return fail(kErrorFileNotFound);
  if (handles.existed) {
    if (auto allowed = internal::CheckAccess(folder); !allowed) return fail(kErrorAccessDenied);
  } else {
    // A namespace nobody held: its descriptor and, for whoever looks, its boundary.
    auto written = internal::WriteSecurity(folder, security != nullptr ? *security : internal::DefaultSecurity(me));
    auto told = process::internal::WriteFileAtomic(root / space / "boundary.json", BoundaryJson(boundary).dump());
    if (!written || !told) return fail(kErrorAccessDenied);
  }
  auto impl = std::make_shared<PrivateNamespace::Impl>(handles.fd, std::string(alias), space);
  std::lock_guard lock(AliasesLock());
  auto& aliases = Aliases();
  std::erase_if(aliases, [](const auto& entry) { return entry.expired(); });
  aliases.push_back(impl);
  return PrivateNamespace(std::move(impl));
}

}  // namespace

PrivateNamespace::PrivateNamespace() noexcept = default;
PrivateNamespace::PrivateNamespace(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
PrivateNamespace::PrivateNamespace(PrivateNamespace&& other) noexcept = default;
PrivateNamespace& PrivateNamespace::operator=(PrivateNamespace&& other) noexcept = default;
PrivateNamespace::~PrivateNamespace() { Close(); }

void PrivateNamespace::Close() noexcept {
  if (!impl_) return;
  std::lock_guard lock(AliasesLock());
  impl_.reset();
}

Result<PrivateNamespace> CreatePrivateNamespace(const security::SecurityDescriptor* security,
                                                const BoundaryDescriptor& boundary, std::string_view alias) {
  return Take(security, boundary, alias, true);
}

Result<PrivateNamespace> OpenPrivateNamespace(const BoundaryDescriptor& boundary, std::string_view alias) {
  return Take(nullptr, boundary, alias, false);
}

namespace internal {

std::optional<std::filesystem::path> NamespaceOfAlias(std::string_view alias) {
  std::lock_guard lock(AliasesLock());
  const auto& aliases = Aliases();
  for (auto it = aliases.rbegin(); it != aliases.rend(); ++it) {
    if (auto open = it->lock(); open && open->alias == alias) return open->space;
  }
  return std::nullopt;
}

}  // namespace internal

}  // namespace platform::sync
