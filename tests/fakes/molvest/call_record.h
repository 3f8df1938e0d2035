// How a stand-in program was called, appended as one JSON line to
// "<its own host image>.calls.jsonl": its arguments after the program name,
// its identity on the simulated machine (platform::CurrentIdentity) and
// whatever the program adds.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakes {

// The record's start: {"args": [...], "sid", "elevated", "session"} (the
// identity fields are absent when it cannot be read).
[[nodiscard]] nlohmann::ordered_json CallRecord(const std::vector<std::string>& args);

// Appends the line to `file` (empty: "<own host image>.calls.jsonl"); best
// effort.
void AppendCallRecord(const nlohmann::ordered_json& line, const std::string& file = {});

// The host file "<own host image>.<suffix>" (e.g. "exitcode").
[[nodiscard]] std::string BesideSelf(const std::string& suffix);

}  // namespace fakes
