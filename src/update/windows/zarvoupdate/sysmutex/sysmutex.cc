#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"

#include <algorithm>
#include <string>

#include "platform/security.h"
#include "platform/sync.h"
#include "platform/win32_error.h"

namespace sysmutex {

namespace sync = platform::sync;

struct Mutex::Impl {
  sync::PrivateNamespace space;  // open while the mutex is, when it lives there
  sync::Mutex handle;
};

namespace {

// How often a run creates the namespace and, when another run made it first,
// opens it, should the other run close it in between each time.
constexpr int kNamespaceTries = 5;

// Whether the caller is one of session 0's administrative runs.
errors::Result<bool> UsesPrivateNamespace() {
  ZARVO_ASSIGN_OR_RETURN(auto token, platform::security::GetTokenInformation());
  return token.session == 0 && std::find(token.groups.begin(), token.groups.end(),
                                         platform::security::kSidAdministrators) != token.groups.end();
}

// Creates the private namespace, or opens it when it exists.
errors::Result<sync::PrivateNamespace> EnterPrivateNamespace() {
  ZARVO_ASSIGN_OR_RETURN(auto security, platform::security::ConvertStringSecurityDescriptor(kNamespaceSecurity));
  const sync::BoundaryDescriptor boundary{std::string(kBoundaryName), {platform::security::kSidAdministrators}};
  for (int tries = 1;; ++tries) {
    auto made = sync::CreatePrivateNamespace(&security, boundary, kNamespaceAlias);
    if (made || made.error().Code() != platform::kErrorAlreadyExists) return made;
    auto opened = sync::OpenPrivateNamespace(boundary, kNamespaceAlias);
    if (opened || opened.error().Code() != platform::kErrorFileNotFound || tries == kNamespaceTries) return opened;
  }
}

}  // namespace

Mutex::Mutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mutex::~Mutex() = default;

errors::Result<std::unique_ptr<Mutex>> CreateSystemMutex(std::string_view name) {
  // The system takes the name as a NUL-terminated UTF-16 text.
  if (name.find('\0') != std::string_view::npos) return errors::Failf("invalid mutex name: embedded NUL");
  ZARVO_ASSIGN_OR_RETURN(auto security, platform::security::ConvertStringSecurityDescriptor(kMutexSecurity));
  ZARVO_ASSIGN_OR_RETURN(const bool isolated, UsesPrivateNamespace());
  auto impl = std::make_unique<Mutex::Impl>();
  std::string full(name);
  if (isolated) {
    ZARVO_ASSIGN_OR_RETURN(impl->space, EnterPrivateNamespace());
    full = std::string(kNamespaceAlias) + "\\" + full;
  }
  ZARVO_ASSIGN_OR_RETURN(impl->handle, sync::CreateMutex(&security, full));
  return std::make_unique<Mutex>(std::move(impl));
}

errors::Status AwaitSystemMutex(Mutex& mutex) { return AwaitSystemMutex(mutex, kWaitLimit); }

errors::Status AwaitSystemMutex(Mutex& mutex, std::chrono::milliseconds limit) {
  const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit.count(), 0, sync::kInfinite - 1));
  // Signalled, abandoned and timed out all let the run go on; only a failed
  // wait (WAIT_FAILED with its last error) is an error.
  auto waited = sync::WaitForSingleObject(mutex.impl().handle, ms);
  if (!waited) return errors::Fail(waited.error());
  return {};
}

errors::Status ReleaseSystemMutex(std::unique_ptr<Mutex> mutex) {
  if (!mutex) return errors::Fail(platform::Win32Error(platform::kErrorInvalidHandle));
  return sync::ReleaseMutex(mutex->impl().handle);  // the handle closes as `mutex` goes
}

}  // namespace sysmutex
