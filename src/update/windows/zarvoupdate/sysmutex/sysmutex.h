// The named mutex that keeps updater runs of one Windows session apart: it is
// open to Everyone, and a run waits for it at most 120 s.
//
// It lives in the namespace of the caller's session, except for the runs of
// session 0 whose token holds Administrators enabled (SYSTEM's, and an
// elevated run there): they take it in a private namespace that only such
// callers can create or open (the boundary kBoundaryName with the
// Administrators SID, under the alias kNamespaceAlias). Session 0's own
// namespace is the "Global\" one that every user can make names in: there a
// standard user could make the name first, with an access list of her own,
// and shut SYSTEM's runs out for as long as she held it. Runs of session 0
// without Administrators keep the session's name and no longer exclude
// SYSTEM's runs; runs of users' sessions are unchanged.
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

// The private namespace of session 0's administrative runs.
inline constexpr std::string_view kBoundaryName = "ZarvoUpdate";
inline constexpr std::string_view kNamespaceAlias = "ZarvoUpdate";
// Who may open that namespace: SYSTEM and Administrators.
inline constexpr std::string_view kNamespaceSecurity = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Creates or opens the mutex `name`, not owned, in the caller's session or,
// for session 0's administrative runs, in the private namespace (created, or
// opened when another run holds it). Fails with the system error of the
// token query, the namespace or the mutex (or the conversion error of a name
// holding a NUL character); nothing is left open on failure.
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
