#include "exe/zarvod/daemon/config/config.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace config {
namespace {

Location ResolveLocalLocation() {
  tzset();
  const std::string standard = tzname[0];
  return Location{standard, daylight != 0 ? std::string(tzname[1]) : standard, -timezone};
}

// "1h0m0s", "10m0s", "5s": hours and minutes only from the first non-zero unit on.
std::string FormatDuration(std::chrono::seconds duration) {
  const auto h = std::chrono::duration_cast<std::chrono::hours>(duration);
  const auto m = std::chrono::duration_cast<std::chrono::minutes>(duration - h);
  const auto s = duration - h - m;
  if (h.count() != 0) return fmt::format("{}h{}m{}s", h.count(), m.count(), s.count());
  if (m.count() != 0) return fmt::format("{}m{}s", m.count(), s.count());
  return fmt::format("{}s", s.count());
}

}  // namespace

const Location kLocalLocation = ResolveLocalLocation();

const std::string kOneHourText = FormatDuration(std::chrono::hours(1));
const std::string kSixHoursText = FormatDuration(std::chrono::hours(6));

const errors::Error kErrInvalidScanInterval(
    "Scan interval cannot be negative or below 2m. Set to 0 to use file system events instead of "
    "regular scan intervals");
const errors::Error kErrInvalidWebhookInterval(
    "Webhook status post interval cannot be negative or below 10m");

}  // namespace config
