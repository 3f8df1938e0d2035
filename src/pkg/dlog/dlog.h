// Start-up value of the desktop client's log-level module.
#pragma once

#include <atomic>
#include <cstdint>

namespace dlog {

inline constexpr std::int32_t kLevelError = 0;
inline constexpr std::int32_t kLevelInfo = 1;
inline constexpr std::int32_t kLevelDebug = 2;

// The module's log level, LevelInfo from start-up on.
extern std::atomic<std::int32_t> current_level;

}  // namespace dlog
