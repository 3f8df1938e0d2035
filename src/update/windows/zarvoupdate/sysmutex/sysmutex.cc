#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"

#include <algorithm>

#include "platform/security.h"
#include "platform/sync.h"
#include "platform/win32_error.h"

namespace sysmutex {

namespace sync = platform::sync;

struct Mutex::Impl {
  sync::Mutex handle;
};

Mutex::Mutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mutex::~Mutex() = default;

errors::Result<std::unique_ptr<Mutex>> CreateSystemMutex(std::string_view name) {
  // The system takes the name as a NUL-terminated UTF-16 text.
  if (name.find('\0') != std::string_view::npos) return errors::Failf("invalid mutex name: embedded NUL");
  ZARVO_ASSIGN_OR_RETURN(auto security, platform::security::ConvertStringSecurityDescriptor(kMutexSecurity));
  ZARVO_ASSIGN_OR_RETURN(auto handle, sync::CreateMutex(&security, name));
  return std::make_unique<Mutex>(std::make_unique<Mutex::Impl>(std::move(handle)));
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
