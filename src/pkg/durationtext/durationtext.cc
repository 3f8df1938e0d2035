/*
 * Converts between a nanosecond count and its short text. Formatting builds the text from right to
 * left, taking the lowest digits off the number and inserting them at the front; parsing reads
 * from left to right and adds up pairs of number and unit. Both work on an unsigned magnitude and
 * apply the sign last.
 */
#include "pkg/durationtext/durationtext.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace durationtext {
namespace {

// Writes the `prec` lowest decimal digits of v as a fraction (trailing zeros
// and a bare '.' left out) in front of `out`; returns v without them.
std::uint64_t PrependFrac(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>('0' + v % 10);
    // Digits come lowest first, so zeros are skipped until the first other digit and kept after
    // it: 1'050 with prec 3 puts ".05" in front and returns 1.
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  // Negated in unsigned arithmetic, because the lowest int64 has no positive counterpart and
  // negating it as signed would overflow.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1'000ULL) {
      out = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFrac(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFrac(out, u, 9);
    // For 3'605 s this writes 5, then 60 minutes leave 0, then 1 hour: "1h0m5s". Below a larger
    // unit the smaller ones are written even when zero.
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  struct Unit {
    std::string_view name;
    std::uint64_t ns;
  };
  // The micro sign and the Greek letter mu look alike but are different characters; both are read,
  // and FormatDuration writes the first.
  static constexpr Unit kUnits[] = {
      {"ns", 1ULL},           {"us", 1'000ULL},          {"\u00b5s", 1'000ULL},
      {"\u03bcs", 1'000ULL},  {"ms", 1'000'000ULL},      {"s", 1'000'000'000ULL},
      {"m", 60'000'000'000ULL}, {"h", 3'600'000'000'000ULL},
  };
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "+0" and "-0" are zero as well.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  std::uint64_t total = 0;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!is_digit(s.front()) && s.front() != '.') return std::nullopt;
    std::uint64_t whole = 0;
    bool any = false;
    while (!s.empty() && is_digit(s.front())) {
      // Keeps whole * 10 + 9 within kMax, so the next step cannot overflow.
      if (whole > (kMax - 9) / 10) return std::nullopt;
      whole = whole * 10 + static_cast<std::uint64_t>(s.front() - '0');
      s.remove_prefix(1);
      any = true;
    }
    std::uint64_t frac = 0;
    std::uint64_t scale = 1;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      while (!s.empty() && is_digit(s.front())) {
        // Takes 15 decimals at most; further digits are read but do not count, which keeps frac
        // and scale inside 64 bits.
        if (scale < 1'000'000'000'000'000ULL) {
          frac = frac * 10 + static_cast<std::uint64_t>(s.front() - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
        any = true;
      }
    }
    if (!any) return std::nullopt;
    // The unit runs up to the next digit or '.', so "ms" is matched whole and not as "m".
    std::size_t len = 0;
    while (len < s.size() && !is_digit(s[len]) && s[len] != '.') ++len;
    const std::string_view name = s.substr(0, len);
    s.remove_prefix(len);
    const auto* unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                                    [&](const Unit& u) { return u.name == name; });
    if (unit == std::end(kUnits)) return std::nullopt;
    // Divides instead of multiplying, so the test itself cannot overflow. For hours the largest
    // whole number is 2'562'047.
    if (whole > kMax / unit->ns) return std::nullopt;
    std::uint64_t v = whole * unit->ns;
    if (frac > 0) {
      v += static_cast<std::uint64_t>(static_cast<long double>(frac) * unit->ns / scale);
      if (v > kMax) return std::nullopt;
    }
    total += v;
    // Both summands were at most kMax, so the unsigned sum cannot have wrapped before this test.
    if (total > kMax) return std::nullopt;
  }
  auto value = static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(neg ? -value : value);
}

}  // namespace durationtext
