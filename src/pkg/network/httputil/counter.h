// The process-wide count of connections dialed by the HTTP clients, and its
// optional periodic log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace httputil {

// How often the clients' dial function has been called in this process (one
// call per connection opened or tried).
[[nodiscard]] std::int64_t DialCount();

// Adds one to the count.
void CountDial();

// True when the connection-count log is asked for: the environment variable
// ZARVOD_TRACE_TCP_CONNECTION has a non-empty value.
[[nodiscard]] bool ConnectionCountLogWanted();

// Starts, once per process, a background task that logs "CONCOUNT: connections
// dialed: %d" every `interval` until the process ends. Later calls do nothing.
void StartConnectionCountLog(std::chrono::milliseconds interval);

}  // namespace httputil
