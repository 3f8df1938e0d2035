/*
 * Turns text into a four-part version and back, and orders versions. ParseVersion cuts the text at
 * its dots and settles that there are four pieces before ParsePart converts any of them. Every
 * failure returns the same static error.
 */
#include "tavrilon/core/version.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace tavrilon::core {

namespace {

// One part of a version: an optional sign, then digits only, within 32 bits.
bool ParsePart(std::string_view part, std::int64_t& out) {
  const bool plus = !part.empty() && part.front() == '+';
  if (plus) part.remove_prefix(1);
  if (part.empty()) return false;
  // from_chars reads a leading '-' itself; after a '+' no second sign may follow.
  const char first = part.front();
  // A '-' is refused only after a '+'; any other first character must be a digit. "+-4" stops
  // here, while a lone "-" passes and fails in from_chars for want of digits.
  if (first == '-' ? plus : (first < '0' || first > '9')) return false;
  // The 32-bit type sets the range: 2147483648 is out of range here although the 64-bit field
  // could hold it.
  std::int32_t value = 0;
  const char* end = part.data() + part.size();
  auto [ptr, ec] = std::from_chars(part.data(), end, value, 10);
  // A ptr short of end means trailing characters: for "4e1" it stops after the 4.
  if (ec != std::errc() || ptr != end) return false;
  out = value;
  return true;
}

}  // namespace

bool Version::NewerThan(const Version& other) const {
  if (major != other.major) return major > other.major;
  if (minor != other.minor) return minor > other.minor;
  if (hotfix != other.hotfix) return hotfix > other.hotfix;
  return build > other.build;
}

bool Version::IsNull() const { return major == 0 && minor == 0 && hotfix == 0 && build == 0; }

std::string Version::String() const { return fmt::format("{}.{}.{}.{}", major, minor, hotfix, build); }

const errors::Error& ErrVersionFormat() {
  static const errors::Error error("Format not d.d.d.d");
  return error;
}

errors::Result<Version> ParseVersion(std::string_view text) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // A fifth piece is refused before it is stored, which keeps the index inside the array.
    if (count == parts.size()) return errors::Fail(ErrVersionFormat());
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != parts.size()) return errors::Fail(ErrVersionFormat());

  Version v;
  std::array<std::int64_t*, 4> fields = {&v.major, &v.minor, &v.hotfix, &v.build};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!ParsePart(parts[i], *fields[i])) return errors::Fail(ErrVersionFormat());
  }
  return v;
}

}  // namespace tavrilon::core
