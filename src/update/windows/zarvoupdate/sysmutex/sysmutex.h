// The named mutex that keeps updater runs of one Windows session apart: it
// lives in the namespace of the caller's session, is open to Everyone, and a
// run waits for it at most 120 s.
#pragma once

#include <memory>
#include <string_view>

#include "base/errors/errors.h"

namespace sysmutex {

// An open handle to the mutex; closed when destroyed. (Complete here, since
// callers hold and destroy the unique_ptr.)
class Mutex {};

// Creates or opens the mutex `name`, not owned. Fails with the system error
// (or the conversion error of a name holding a NUL character).
[[nodiscard]] errors::Result<std::unique_ptr<Mutex>> CreateSystemMutex(std::string_view name);
// Waits up to 120 s to own the mutex. A time-out and an abandoned mutex are
// success (after a time-out the run goes on without owning it); fails only
// when the wait itself failed.
[[nodiscard]] errors::Status AwaitSystemMutex(Mutex& mutex);
// Releases the mutex and closes the handle (also on failure). Fails when the
// release failed, for example when this run never owned it.
[[nodiscard]] errors::Status ReleaseSystemMutex(std::unique_ptr<Mutex> mutex);

}  // namespace sysmutex
