/*
 * Builds the text from right to left: the unit first, then the fraction, then the whole number,
 * with minutes and hours put in front where needed. TakeFraction cuts the fraction digits off the
 * value and returns the whole units FormatDuration goes on with. Values below one second use ns,
 * µs or ms.
 */
#include "pkg/file/fsutil/duration.h"

#include <cstdint>

namespace fsutil {
namespace {

// Appends "." and the `precision` lowest decimal digits of v without their
// trailing zeros (nothing when they are all zero); returns v without them.
std::uint64_t TakeFraction(std::string& suffix, std::uint64_t v, int precision) {
  std::string digits;
  bool significant = false;
  // With v = 1500 and precision 3, two zeros are dropped, "5" is kept and 1 is returned.
  for (int i = 0; i < precision; ++i) {
    const char digit = static_cast<char>('0' + v % 10);
    significant = significant || digit != '0';
    if (significant) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (significant) suffix.insert(0, "." + digits);
  return v;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const bool negative = d.count() < 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());
  std::string text;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    std::string unit;
    int precision = 0;
    if (u < 1'000) {
      unit = "ns";
    } else if (u < 1'000'000) {
      unit = "\xC2\xB5s";  // µs
      precision = 3;
    } else {
      unit = "ms";
      precision = 6;
    }
    text = unit;
    u = TakeFraction(text, u, precision);
    text.insert(0, std::to_string(u));
  } else {
    text = "s";
    u = TakeFraction(text, u, 9);
    text.insert(0, std::to_string(u % 60));
    u /= 60;
    // Hours are looked at only once there are minutes, so 3600 seconds give "1h0m0s" with its
    // zeros kept.
    if (u > 0) {
      text.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) text.insert(0, std::to_string(u) + "h");
    }
  }
  if (negative) text.insert(0, "-");
  return text;
}

}  // namespace fsutil
