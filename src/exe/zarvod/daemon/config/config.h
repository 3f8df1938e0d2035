// Start-up values of the daemon's configuration module. All are made during
// this file's static initialisation: do not read them from another file's.
#pragma once

#include <string>

#include "base/errors/errors.h"

namespace config {

// A time zone as the C library resolved it.
struct Location {
  std::string standard_name;  // abbreviation of standard time, e.g. "CET"
  std::string daylight_name;  // of daylight-saving time; the standard one when the zone has none
  long utc_offset_seconds;     // offset of standard time east of UTC
};

// The process's local time zone, resolved at start-up.
extern const Location kLocalLocation;

// One hour and six hours in the notation of hours, minutes and seconds.
extern const std::string kOneHourText;   // "1h0m0s"
extern const std::string kSixHoursText;  // "6h0m0s"

extern const errors::Error kErrInvalidScanInterval;
extern const errors::Error kErrInvalidWebhookInterval;

}  // namespace config
