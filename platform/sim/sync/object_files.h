// The host files behind the kernel objects of the simulated machine (named
// mutexes, private namespaces): a folder per object with lock files and the
// object's security descriptor. Simulation backend only.
//
// Every object folder holds
//   guard          locked (exclusive) while a process creates or opens a handle
//   handles        locked (shared) by every process holding a handle: the
//                  object exists while anyone holds that lock
//   security.json  the descriptor ({"sddl": "<SDDL text>"}), written by the
//                  creator of an object that nobody held
// The kernel drops a process's locks when it ends, with its handles.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/identity.h"
#include "platform/security.h"

namespace platform::sync::internal {

// A host failure (errno) as the Win32 error Windows would give.
[[nodiscard]] errors::Error HostFailure(int err);

// flock, again after an interruption; 0 or -1 with errno set.
int Flock(int fd, int operation);

// A file of an object's folder opened for reading and writing (made when
// missing, never through a link); -1 with errno set on failure.
int OpenFile(const std::string& folder, const char* name);

// The descriptor of an object made without one: the creator and SYSTEM, or
// Administrators and SYSTEM for an elevated creator (the default access list
// of its token).
[[nodiscard]] security::SecurityDescriptor DefaultSecurity(const Identity& me);

// Whether the caller is allowed full access by the object's stored
// descriptor; ERROR_ACCESS_DENIED when not (or when none can be read).
[[nodiscard]] errors::Status CheckAccess(const std::string& folder);

// Writes the descriptor of an object nobody held. ERROR_ACCESS_DENIED when it
// cannot be written.
[[nodiscard]] errors::Status WriteSecurity(const std::string& folder, const security::SecurityDescriptor& security);

// The guard of an object's folder, taken (the folder made when missing) and
// held until destroyed.
class Guard {
 public:
  [[nodiscard]] static errors::Result<Guard> Take(const std::string& folder);
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

 private:
  explicit Guard(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Under the guard: opens the folder's handles file and takes this handle's
// shared lock on it. `existed` tells whether another handle held it before
// (nobody else did: the object is new). The descriptor -1 on failure, with
// the host's error.
struct HandleLock {
  int fd = -1;
  bool existed = false;
};
[[nodiscard]] errors::Result<HandleLock> LockHandles(const std::string& folder);

}  // namespace platform::sync::internal
