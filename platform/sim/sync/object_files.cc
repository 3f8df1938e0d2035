// The host files behind kernel objects: locks, descriptor, guard.
#include "sync/object_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "machine/host_error.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"

namespace platform::sync::internal {

namespace stdfs = std::filesystem;

errors::Error HostFailure(int err) { return Win32Error(sim::Win32FromErrno(err)); }

int Flock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int OpenFile(const std::string& folder, const char* name) {
  // A flock belongs to the open file, which a child process would share through an inherited
  // descriptor. O_CLOEXEC keeps a program started by exec from holding the object's locks after
  // this process has let go of them.
  return ::open((stdfs::path(folder) / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

security::SecurityDescriptor DefaultSecurity(const Identity& me) {
  std::string first = me.elevated || me.IsSystem() ? security::kSidAdministrators : me.sid;
  std::vector<std::string> allowed{first, security::kSidLocalSystem};
  return security::AllowOnly(me.sid, allowed, allowed, false);
}

errors::Status CheckAccess(const std::string& folder) {
  // A file that cannot be read becomes an empty text, which fails to parse without throwing, so a
  // missing descriptor ends in denial.
  auto text = process::internal::ReadWholeFile(stdfs::path(folder) / "security.json");
  auto json = nlohmann::json::parse(text.value_or(""), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return errors::Fail(Win32Error(kErrorAccessDenied));
  ZARVO_ASSIGN_OR_RETURN(auto token, security::GetTokenInformation());
  auto descriptor = security::ConvertStringSecurityDescriptor(json.value("sddl", ""));
  if (!descriptor || !security::AccessCheck(*descriptor, token, security::kGenericAll)) {
    return errors::Fail(Win32Error(kErrorAccessDenied));
  }
  return {};
}

errors::Status WriteSecurity(const std::string& folder, const security::SecurityDescriptor& security) {
  nlohmann::json json{{"sddl", security::ConvertSecurityDescriptorToString(security)}};
  if (!process::internal::WriteFileAtomic(stdfs::path(folder) / "security.json", json.dump())) {
    return errors::Fail(Win32Error(kErrorAccessDenied));
  }
  return {};
}

errors::Result<Guard> Guard::Take(const std::string& folder) {
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return errors::Fail(HostFailure(ec.value()));
  int fd = OpenFile(folder, "guard");
  if (fd < 0) return errors::Fail(HostFailure(errno));
  // The Guard owns the descriptor before the lock is tried, so a failed flock closes it on return.
  Guard guard(fd);
  if (Flock(fd, LOCK_EX) != 0) return errors::Fail(HostFailure(errno));
  return guard;
}

// The source must give up the descriptor, or its destructor would close it and drop the lock that
// the new Guard relies on.
Guard::Guard(Guard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Guard::~Guard() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Result<HandleLock> LockHandles(const std::string& folder) {
  HandleLock lock;
  lock.fd = OpenFile(folder, "handles");
  if (lock.fd < 0) return errors::Fail(HostFailure(errno));
  auto fail = [&lock](int err) -> errors::Result<HandleLock> {
    ::close(lock.fd);
    return errors::Fail(HostFailure(err));
  };
  // The exclusive lock is granted only while nobody holds the shared one. The first handle gets
  // it, so existed is false; a second handle, even in the same process, has its own open file and
  // gets EWOULDBLOCK, so existed is true.
  lock.existed = Flock(lock.fd, LOCK_EX | LOCK_NB) != 0;
  if (lock.existed && errno != EWOULDBLOCK) return fail(errno);
  // Every other taker of this lock holds the guard: the change to shared is safe.
  if (Flock(lock.fd, LOCK_SH) != 0) return fail(errno);
  // HandleLock has no destructor: the shared lock lasts until the descriptor is closed, which is
  // left to whoever receives it.
  return lock;
}

}  // namespace platform::sync::internal
