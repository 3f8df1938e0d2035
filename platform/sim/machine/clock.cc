// The machine clock: the host's time plus the offset in <root>/state/clock.json.
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "process/process_internal.h"
#include "simcontrol/clock.h"

namespace platform::machine {
namespace {

std::filesystem::path ClockFile(const std::filesystem::path& root) { return root / "state" / "clock.json"; }

// Cut to milliseconds, the unit in which the offset is stored.
ClockTime HostNow() { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

}  // namespace

// Without a readable clock file the machine runs on host time; a file with the wrong content is an
// error and not a silent return to host time.
errors::Result<ClockTime> ClockNow(const std::filesystem::path& root) {
  auto text = process::internal::ReadWholeFile(ClockFile(root));
  if (!text) return HostNow();
  // With exceptions off, bad JSON gives a discarded value, which the is_object test below turns
  // away.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("offset_ms") || !j["offset_ms"].is_number_integer()) {
    return errors::Failf("machine clock {}: malformed", ClockFile(root).string());
  }
  return HostNow() + std::chrono::milliseconds(j["offset_ms"].get<std::int64_t>());
}

errors::Status SetClock(const std::filesystem::path& root, ClockTime time) {
  std::error_code ec;
  std::filesystem::create_directories(root / "state", ec);
  // Stores the distance from host time, so the clock runs on after it is set: one hour ahead is
  // 3600000.
  nlohmann::json j = {{"offset_ms", (time - HostNow()).count()}};
  if (auto written = process::internal::WriteFileAtomic(ClockFile(root), j.dump() + "\n"); !written) {
    return errors::Fail(written.error().Wrap("set the machine clock"));
  }
  return {};
}

// Gives local time in the host's time zone, without the milliseconds.
std::string FormatClockTime(ClockTime time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 is held as 124 and 2.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace platform::machine
