// Windows services on the local machine, by name: their state, and a start
// when they are not running. Every operation opens the service manager and
// the service with full access, so the caller needs administrator rights;
// without them the open fails and that error is returned. Handles are closed
// on every way out.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"

namespace windowsservices {

// The service's state as the service manager reports it (1 Stopped,
// 2 StartPending, 3 StopPending, 4 Running, 5 ContinuePending, 6 PausePending,
// 7 Paused). Fails with the system's error of connecting, opening the service
// (1060 when there is no such service) or querying it.
[[nodiscard]] errors::Result<std::uint32_t> QueryServiceState(std::string_view name);

// True exactly when QueryServiceState gives Running; its error unchanged.
[[nodiscard]] errors::Result<bool> IsServiceRunning(std::string_view name);

// Starts the service (no start arguments) when it is Stopped, StopPending,
// PausePending or Paused and returns the start's own error (a start refused
// because another caller started it meanwhile, 1056, is success); does
// nothing for StartPending, Running and ContinuePending. It does not wait for the
// service to reach Running. Fails with the system's error of connecting or
// querying, and with "Uhandled service state: <n>" for a state outside 1-7.
[[nodiscard]] errors::Status EnsureStartedService(std::string_view name);

}  // namespace windowsservices
