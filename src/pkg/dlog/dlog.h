// Start-up value of the desktop client's log-level module.
#pragma once

#include <atomic>
#include <cstdint>

namespace dlog {

inline constexpr std::int32_t LevelError = 0;
inline constexpr std::int32_t LevelInfo = 1;
inline constexpr std::int32_t LevelDebug = 2;

// The module's log level, LevelInfo from start-up on.
extern std::atomic<std::int32_t> currentLevel;

}  // namespace dlog
