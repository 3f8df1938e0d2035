// Named mutexes across the processes of a simulated machine: file locks in
// the machine's state folder (see mutex_store.h).
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/identity.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "sync/mutex_store.h"
#include "sync/object_files.h"

namespace platform::sync {
namespace {

using Clock = std::chrono::steady_clock;

using internal::Flock;
using internal::HostFailure;

// The handles of this process, by folder (an expired entry: none).
std::mutex& OpenMutexesLock() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::weak_ptr<Mutex::Impl>>& OpenMutexes() {
  static std::map<std::string, std::weak_ptr<Mutex::Impl>> open;
  return open;
}

// Opens the mutex's files and takes this process's handle lock, resetting a
// mutex that nobody holds. Under the folder's guard lock.
using Opened = std::pair<std::shared_ptr<Mutex::Impl>, bool>;  // the state, and whether it existed

errors::Result<Opened> OpenOnHost(const std::string& folder, const security::SecurityDescriptor& security) {
  ZARVO_ASSIGN_OR_RETURN(auto guard, internal::Guard::Take(folder));
  ZARVO_ASSIGN_OR_RETURN(auto handles, internal::LockHandles(folder));
  int owner = internal::OpenFile(folder, "owner");
  if (owner < 0) {
    int err = errno;
    ::close(handles.fd);
    return errors::Fail(HostFailure(err));
  }
  auto fail = [&](errors::Error error) -> errors::Result<Opened> {
    ::close(handles.fd);
    ::close(owner);
    return errors::Fail(std::move(error));
  };
  if (handles.existed) {
    if (auto allowed = internal::CheckAccess(folder); !allowed) return fail(allowed.error());
  } else {
    // A mutex nobody held: its descriptor, no owner.
    if (auto written = internal::WriteSecurity(folder, security); !written) return fail(written.error());
    if (::ftruncate(owner, 0) != 0) return fail(HostFailure(errno));
  }
  return Opened{std::make_shared<Mutex::Impl>(handles.fd, owner), handles.existed};
}

// Takes the host lock of the owner file until `deadline` (nullopt: no limit).
// True once taken; false when the time is up.
errors::Result<bool> TakeHostLock(int fd, std::optional<Clock::time_point> deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (Flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return errors::Fail(HostFailure(errno));
    if (deadline && Clock::now() >= *deadline) return false;
    Clock::duration next = pause;
    if (deadline) next = std::min<Clock::duration>(pause, *deadline - Clock::now());
    std::this_thread::sleep_for(std::max<Clock::duration>(next, Clock::duration::zero()));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

Mutex::Impl::~Impl() {
  ::close(owner_fd);
  ::close(handles_fd);
}

Mutex::Mutex() noexcept = default;
Mutex::Mutex(std::shared_ptr<Impl> impl, bool existed) : impl_(std::move(impl)), existed_(existed) {}
Mutex::Mutex(Mutex&& other) noexcept = default;
Mutex& Mutex::operator=(Mutex&& other) noexcept = default;
Mutex::~Mutex() { Close(); }

void Mutex::Close() noexcept {
  if (!impl_) return;
  std::lock_guard lock(OpenMutexesLock());
  impl_.reset();
}

Result<Mutex> CreateMutex(const security::SecurityDescriptor* security, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto me, CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto object, internal::ParseName(name, me.session));
  const std::string folder = (root / object.space / internal::EncodeName("m-", object.name)).string();

  std::lock_guard lock(OpenMutexesLock());
  auto& open = OpenMutexes();
  if (auto it = open.find(folder); it != open.end()) {
    if (auto shared = it->second.lock()) {
      ZARVO_RETURN_IF_ERROR(internal::CheckAccess(folder));
      return Mutex(std::move(shared), true);
    }
  }
  ZARVO_ASSIGN_OR_RETURN(auto made,
                         OpenOnHost(folder, security != nullptr ? *security : internal::DefaultSecurity(me)));
  open[folder] = made.first;
  return Mutex(std::move(made.first), made.second);
}

Result<std::uint32_t> WaitForSingleObject(const Mutex& mutex, std::uint32_t timeout_ms) {
  Mutex::Impl* impl = mutex.impl();
  if (impl == nullptr) return errors::Fail(Win32Error(kErrorInvalidHandle));
  std::optional<Clock::time_point> deadline;
  if (timeout_ms != kInfinite) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto me = std::this_thread::get_id();

  std::unique_lock lock(impl->mu);
  if (impl->owner == me) {
    ++impl->count;
    return kWaitObject0;
  }
  // Another thread of this process owns it or is taking it: wait for it here.
  auto free_here = [&] { return impl->count == 0 && !impl->taking; };
  if (deadline) {
    if (!impl->changed.wait_until(lock, *deadline, free_here)) return kWaitTimeout;
  } else {
    impl->changed.wait(lock, free_here);
  }
  impl->taking = true;
  lock.unlock();
  auto taken = TakeHostLock(impl->owner_fd, deadline);
  bool abandoned = false;
  if (taken && *taken) {
    // An id left in the file is a previous owner's that ended without releasing.
    struct stat st {};
    abandoned = ::fstat(impl->owner_fd, &st) == 0 && st.st_size > 0;
    std::string id = std::to_string(::getpid());
    bool recorded = ::ftruncate(impl->owner_fd, 0) == 0 &&
                    ::pwrite(impl->owner_fd, id.data(), id.size(), 0) == static_cast<ssize_t>(id.size());
    if (!recorded) {
      taken = errors::Fail(HostFailure(errno));
      (void)Flock(impl->owner_fd, LOCK_UN);
    }
  }
  lock.lock();
  impl->taking = false;
  if (!taken || !*taken) {
    impl->changed.notify_all();
    if (!taken) return errors::Fail(taken.error());
    return kWaitTimeout;
  }
  impl->owner = me;
  impl->count = 1;
  return abandoned ? kWaitAbandoned : kWaitObject0;
}

Status ReleaseMutex(const Mutex& mutex) {
  Mutex::Impl* impl = mutex.impl();
  if (impl == nullptr) return errors::Fail(Win32Error(kErrorInvalidHandle));
  std::lock_guard lock(impl->mu);
  if (impl->owner != std::this_thread::get_id() || impl->count == 0) return errors::Fail(Win32Error(kErrorNotOwner));
  if (--impl->count > 0) return {};
  // Released: no id stays behind for the next owner to take for an abandonment.
  if (::ftruncate(impl->owner_fd, 0) != 0) {
    ++impl->count;
    return errors::Fail(HostFailure(errno));
  }
  (void)Flock(impl->owner_fd, LOCK_UN);
  impl->owner = std::thread::id();
  impl->changed.notify_all();
  return {};
}

}  // namespace platform::sync
