// The Task Scheduler's texts of time: durations and local date-times.
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler {
namespace {

using std::chrono::milliseconds;

// Reads the decimal number at the front of `text`; nullopt when there is none.
std::optional<std::int64_t> TakeNumber(std::string_view& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars accepts a minus sign, hence the check for negative numbers. A number too large for
  // 64 bits sets `ec`. In these cases `text` is left unread.
  if (ec != std::errc() || end == text.data() || n < 0) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return n;
}

// `in_time` says whether the "T" has been passed. "M" counts only after it, as minutes; before it
// "M" would mean months, which have no fixed length.
std::optional<milliseconds> UnitOf(char unit, bool in_time) {
  switch (unit) {
    case 'W': return in_time ? std::nullopt : std::optional(milliseconds(7LL * 24 * 3600 * 1000));
    case 'D': return in_time ? std::nullopt : std::optional(milliseconds(24LL * 3600 * 1000));
    case 'H': return in_time ? std::optional(milliseconds(3600LL * 1000)) : std::nullopt;
    case 'M': return in_time ? std::optional(milliseconds(60LL * 1000)) : std::nullopt;
    case 'S': return in_time ? std::optional(milliseconds(1000)) : std::nullopt;
    default: return std::nullopt;
  }
}

// Adds up number and unit pairs: "P1DT2H" gives 86,400,000 + 7,200,000 = 93,600,000 ms. Fractions
// such as "PT1.5S" are refused, since "." is no unit.
std::optional<milliseconds> ParseIso(std::string_view text) {
  if (!text.starts_with('P') || text.size() < 3) return std::nullopt;
  text.remove_prefix(1);
  milliseconds total{0};
  bool in_time = false;
  bool any = false;
  while (!text.empty()) {
    if (text.front() == 'T') {
      if (in_time) return std::nullopt;
      in_time = true;
      text.remove_prefix(1);
      continue;
    }
    auto n = TakeNumber(text);
    // Also refuses a number with no unit after it, as in "PT15".
    if (!n || text.empty()) return std::nullopt;
    auto unit = UnitOf(text.front(), in_time);
    if (!unit) return std::nullopt;
    text.remove_prefix(1);
    total += *unit * *n;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

}  // namespace

Result<milliseconds> ParseDuration(std::string_view text) {
  if (auto iso = ParseIso(text)) return *iso;
  // A copy is consumed, so the error below can still quote the whole text.
  std::string_view rest = text;
  auto n = TakeNumber(rest);
  // The short form is one number and one unit: "90s" gives 90,000 ms, while "1h30m" is refused.
  if (n && rest.size() == 1) {
    switch (rest.front()) {
      case 's': return milliseconds(*n * 1000);
      case 'm': return milliseconds(*n * 60 * 1000);
      case 'h': return milliseconds(*n * 3600 * 1000);
      case 'd': return milliseconds(*n * 24 * 3600 * 1000);
      default: break;
    }
  }
  return errors::Failf("\"{}\" is no duration (90s, 15m, 2h, 1d or ISO 8601 such as PT1H)", text);
}

namespace internal {

Result<machine::ClockTime> ParseBoundary(std::string_view text) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  std::string copy(text);
  // The widths are upper limits, so "2024-1-2T3:4:5" also fills six fields, but it ends at 14
  // characters instead of 19. The check on `used` also makes the substr(19) below valid.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      used != 19) {
    return errors::Failf("\"{}\" is no date and time", text);
  }
  std::string_view rest = text.substr(19);
  // Fractions of a second are accepted and dropped.
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t seconds = 0;
  if (rest.empty()) {
    // Without an offset the time is local. -1 lets mktime work out daylight saving; 0 would
    // declare standard time.
    tm.tm_isdst = -1;
    seconds = std::mktime(&tm);
  } else if (rest == "Z") {
    seconds = timegm(&tm);
  } else {
    int oh = 0, om = 0;
    std::string zone(rest);
    // `used` does not count the sign, hence the + 1; trailing characters are refused.
    if ((zone[0] != '+' && zone[0] != '-') || std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &oh, &om, &used) != 2 ||
        static_cast<std::size_t>(used) + 1 != zone.size()) {
      return errors::Failf("\"{}\" is no date and time", text);
    }
    int sign = zone[0] == '+' ? 1 : -1;
    // The offset is taken off to reach UTC: 12:00:00+02:00 is 12:00 less 7200 seconds, 10:00 UTC.
    seconds = timegm(&tm) - sign * (oh * 3600 + om * 60);
  }
  if (seconds == static_cast<std::time_t>(-1)) return errors::Failf("\"{}\" is no date and time", text);
  return machine::ClockTime(std::chrono::seconds(seconds));
}

}  // namespace internal
}  // namespace platform::taskscheduler
