// Durations as short texts, as Go prints and reads them: "0s", "850ms", "1.5s", "2m3.25s", "1h0m5s".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace durationtext {

// The usual short form: below one second in ns, µs or ms with as many
// decimals as needed; from one second on hours, minutes and seconds, leading
// zero units left out; "0s" for zero; a '-' in front of a negative span.
[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds d);

// Reads a text of that form back: one or more decimal numbers, each with a
// unit (ns, us, µs, ms, s, m, h), optionally signed; "0" alone is zero.
// nullopt when it does not parse or does not fit.
[[nodiscard]] std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace durationtext
