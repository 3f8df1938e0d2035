// The run's crash reporting: the reporter's settings, and the recovery that
// turns whatever unwinds out of a run into a report.
#pragma once

#include <chrono>
#include <functional>

#include "pkg/crashreport/service.h"

namespace entry::internal {

// How long the recovery waits for the queued reports to be sent.
inline constexpr std::chrono::seconds kFlushLimit{2};

// The crash reporter's settings: the build's DSN, the program's version as
// release, the environment "zarvo-update", stack traces attached, and the
// reporter's defaults for everything else (it sends with an HTTP client of
// its own). Never fails.
[[nodiscard]] crashreport::Options CrashReporterOptions();

// Runs `run` and gives its exit code. Whatever it throws is stopped here, of
// any type: reported to the process-wide crash reporter as unrecoverable (the
// text of a standard exception, "unrecoverable error of type <type>" for
// anything else) and the run gives 0. Then, either way, waits for the
// reporter's queue to empty, at most kFlushLimit. Never fails.
[[nodiscard]] int RunRecovering(const std::function<int()>& run);

}  // namespace entry::internal
