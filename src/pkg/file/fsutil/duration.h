// Durations as text in the form Go's time.Duration prints them ("1.2s",
// "1m30s", "250ms", "0s"), for log lines.
#pragma once

#include <chrono>
#include <string>

namespace fsutil {

[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace fsutil
