// Named mutexes, shaped like CreateMutexW, WaitForSingleObject, ReleaseMutex
// and CloseHandle, and the private namespaces they may live in, shaped like
// CreateBoundaryDescriptorW, AddSIDToBoundaryDescriptor,
// CreatePrivateNamespaceW, OpenPrivateNamespaceW and ClosePrivateNamespace.
//
// A name lives in a session's namespace, as the object manager keeps it:
// "Global\<name>" in session 0's, "Local\<name>" and a name without prefix in
// the calling process's session's, "<alias>\<name>" in the private namespace
// this process opened under that alias. Names are compared exactly (letter
// case counts). A mutex exists while some process holds a handle to it; the
// last handle closed ends it, with its security descriptor.
//
// A private namespace is found by its boundary: a name (compared exactly) and
// SIDs (in any order). Only a caller inside the boundary, whose token holds
// every SID of it as its user or as an enabled group, may create or open it:
// a boundary holding Administrators keeps out standard users and
// administrators who are not elevated, and lets in SYSTEM and elevated
// administrators. So nobody outside the boundary can make a name in it first.
// A namespace exists while some process holds a handle to it. The simulated
// machine keeps one set of namespaces for all its sessions, and a namespace
// made again finds the mutexes still open from its previous life.
//
// Ownership belongs to the thread that acquired the mutex; the owning thread
// may wait again and must release as many times (a count). A process that
// ends while one of its threads owns the mutex leaves it abandoned: the next
// wait in another process owns it and reports WAIT_ABANDONED. Every failure
// is an errors::Error carrying a Win32 code (win32_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/process.h"
#include "platform/security.h"

namespace platform::sync {

using errors::Result;
using errors::Status;

// WaitForSingleObject, as for processes, and the results only mutexes give.
using process::kInfinite;
using process::kWaitObject0;
using process::kWaitTimeout;
inline constexpr std::uint32_t kWaitAbandoned = 0x80;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// Win32 codes this module gives besides those of win32_error.h.
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorNotOwner = 288;

// The longest name (in UTF-16 units, prefix included), as MAX_PATH.
inline constexpr std::size_t kMaxNameLength = 260;

// A mutex handle, closed when destroyed (CloseHandle). Closing the last handle
// of this process while one of its threads owns the mutex abandons it.
class Mutex {
 public:
  Mutex() noexcept;
  Mutex(Mutex&& other) noexcept;
  Mutex& operator=(Mutex&& other) noexcept;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  [[nodiscard]] bool IsValid() const { return impl_ != nullptr; }
  // GetLastError() == ERROR_ALREADY_EXISTS after the CreateMutex that gave
  // this handle: the mutex existed and was opened.
  [[nodiscard]] bool AlreadyExisted() const { return existed_; }
  // CloseHandle; closing an invalid handle does nothing.
  void Close() noexcept;

  // Backend use only: the backend's state of the mutex in this process.
  struct Impl;
  Mutex(std::shared_ptr<Impl> impl, bool existed);
  [[nodiscard]] Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<Impl> impl_;
  bool existed_ = false;
};

// A boundary descriptor: CreateBoundaryDescriptorW(name) and one
// AddSIDToBoundaryDescriptor per SID (text form, "S-1-5-32-544").
struct BoundaryDescriptor {
  std::string name;
  std::vector<std::string> sids;
};

// A private namespace handle, closed when destroyed (ClosePrivateNamespace
// without destroying). While it is open, its alias names the namespace in
// this process ("<alias>\<name>" in CreateMutex); mutexes opened in it stay
// usable after it closed.
class PrivateNamespace {
 public:
  PrivateNamespace() noexcept;
  PrivateNamespace(PrivateNamespace&& other) noexcept;
  PrivateNamespace& operator=(PrivateNamespace&& other) noexcept;
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;
  ~PrivateNamespace();

  [[nodiscard]] bool IsValid() const { return impl_ != nullptr; }
  // ClosePrivateNamespace(handle, 0); closing an invalid handle does nothing.
  void Close() noexcept;

  // Backend use only: the backend's state of the handle.
  struct Impl;
  explicit PrivateNamespace(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// CreatePrivateNamespaceW(security attributes, boundary, alias): creates the
// namespace of `boundary` with `security` as its descriptor (who may open it;
// nullptr: the default one, as for mutexes). Fails with
// ERROR_ACCESS_DENIED when the caller is outside the boundary;
// ERROR_ALREADY_EXISTS when the namespace exists (no handle: open it with
// OpenPrivateNamespace); ERROR_INVALID_PARAMETER for an empty boundary name or
// an alias that is empty, holds a backslash or is "Global" or "Local"; no
// machine root or unknown caller: that error.
[[nodiscard]] Result<PrivateNamespace> CreatePrivateNamespace(const security::SecurityDescriptor* security,
                                                            const BoundaryDescriptor& boundary,
                                                            std::string_view alias);

// OpenPrivateNamespaceW(boundary, alias): opens the existing namespace of
// `boundary`. Fails with ERROR_ACCESS_DENIED when the caller is outside the
// boundary or its descriptor does not allow the caller full access;
// ERROR_FILE_NOT_FOUND when no namespace of that boundary exists; otherwise
// as CreatePrivateNamespace.
[[nodiscard]] Result<PrivateNamespace> OpenPrivateNamespace(const BoundaryDescriptor& boundary,
                                                          std::string_view alias);

// CreateMutexW(security attributes, FALSE, name): creates the mutex `name`,
// not owned, with `security` as its descriptor (nullptr: the default one, which
// allows the creating account and SYSTEM, and Administrators when the creator
// is elevated or SYSTEM), or opens it when it exists (AlreadyExisted; the
// descriptor given is then ignored, and the caller must be allowed full
// access by the descriptor the mutex has: its account or one of its enabled
// groups in both the read and the write entries, else ERROR_ACCESS_DENIED).
// Other failures: an empty name ERROR_INVALID_NAME (unnamed mutexes are not
// kept); a name longer than kMaxNameLength ERROR_FILENAME_EXCED_RANGE; a
// backslash other than the one after "Global", "Local" or the alias of a
// private namespace this process holds open ERROR_PATH_NOT_FOUND; no machine
// root or unknown caller: that error.
[[nodiscard]] Result<Mutex> CreateMutex(const security::SecurityDescriptor* security, std::string_view name);

// WaitForSingleObject on a mutex: kWaitObject0 once the calling thread owns
// it (at once when it owns it already: the count goes up), kWaitAbandoned
// when it owns it after its previous owner's process ended without releasing
// it, kWaitTimeout after `timeout_ms` without owning it (kInfinite: no limit;
// 0: one try). A failure stands for WAIT_FAILED and carries GetLastError's
// code: an invalid handle ERROR_INVALID_HANDLE, a host failure its code.
[[nodiscard]] Result<std::uint32_t> WaitForSingleObject(const Mutex& mutex, std::uint32_t timeout_ms);

// ReleaseMutex: lowers the calling thread's count and gives the mutex up when
// it reaches 0. A thread that does not own it: ERROR_NOT_OWNER; an invalid
// handle: ERROR_INVALID_HANDLE.
[[nodiscard]] Status ReleaseMutex(const Mutex& mutex);

}  // namespace platform::sync
