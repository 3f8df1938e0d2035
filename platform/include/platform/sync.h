// Named mutexes, shaped like CreateMutexW, WaitForSingleObject, ReleaseMutex
// and CloseHandle.
//
// A name lives in a session's namespace, as the object manager keeps it:
// "Global\<name>" in session 0's, "Local\<name>" and a name without prefix in
// the calling process's session's. Names are compared exactly (letter case
// counts). A mutex exists while some process holds a handle to it; the last
// handle closed ends it, with its security descriptor.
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
#include <string_view>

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

// CreateMutexW(security attributes, FALSE, name): creates the mutex `name`,
// not owned, with `security` as its descriptor (nullptr: the default one, which
// allows the creating account and SYSTEM, and Administrators when the creator
// is elevated or SYSTEM), or opens it when it exists (AlreadyExisted; the
// descriptor given is then ignored, and the caller must be allowed full
// access by the descriptor the mutex has: its account or one of its enabled
// groups in both the read and the write entries, else ERROR_ACCESS_DENIED).
// Other failures: an empty name ERROR_INVALID_NAME (unnamed mutexes are not
// kept); a name longer than kMaxNameLength ERROR_FILENAME_EXCED_RANGE; a
// backslash other than the one after "Global" or "Local"
// ERROR_PATH_NOT_FOUND; no machine root or unknown caller: that error.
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
