// The simulated machine's clock: the host's time plus an offset kept in
// <root>/state/clock.json ({"offset_ms": N}; none: the host's time). Only the
// Task Scheduler reads it (its triggers, delays, restarts and time limits);
// programs read the host's time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/errors/errors.h"

namespace platform::machine {

using ClockTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// The machine's current time. A malformed clock file: an error saying so.
[[nodiscard]] errors::Result<ClockTime> ClockNow(const std::filesystem::path& root);

// Sets the machine's time to `time` (the offset to the host's time is kept,
// so the clock goes on from there). Fails when the file cannot be written.
[[nodiscard]] errors::Status SetClock(const std::filesystem::path& root, ClockTime time);

// "2026-01-02T10:15:00": the time in the host's time zone, as the Task
// Scheduler writes local times.
[[nodiscard]] std::string FormatClockTime(ClockTime time);

}  // namespace platform::machine
