// The named mutex that keeps updater runs of one Windows session apart: it
// lives in the namespace of the caller's session, is open to Everyone, and a
// run waits for it at most 120 s.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/errors/errors.h"

namespace sysmutex {

// An open handle to the mutex; closed when destroyed.
class Mutex {
 public:
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  // The system's handle, known to the package's own source only.
  struct Impl;
  explicit Mutex(std::unique_ptr<Impl> impl);
  [[nodiscard]] const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// How long AwaitSystemMutex waits.
inline constexpr std::chrono::milliseconds kWaitLimit{120'000};

// The descriptor every updater run gives the mutex: a protected access list
// allowing generic all access to Everyone.
inline constexpr std::string_view kMutexSecurity = "D:P(A;;GA;;;WD)";

// Creates or opens the mutex `name`, not owned. Fails with the system error
// (or the conversion error of a name holding a NUL character).
[[nodiscard]] errors::Result<std::unique_ptr<Mutex>> CreateSystemMutex(std::string_view name);
// Waits up to 120 s to own the mutex. A time-out and an abandoned mutex are
// success (after a time-out the run goes on without owning it); fails only
// when the wait itself failed.
[[nodiscard]] errors::Status AwaitSystemMutex(Mutex& mutex);
// The same with another limit (tests).
[[nodiscard]] errors::Status AwaitSystemMutex(Mutex& mutex, std::chrono::milliseconds limit);
// Releases the mutex and closes the handle (also on failure). Fails when the
// release failed, for example when this run never owned it.
[[nodiscard]] errors::Status ReleaseSystemMutex(std::unique_ptr<Mutex> mutex);

}  // namespace sysmutex
