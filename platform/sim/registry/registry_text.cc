#include "registry/registry_text.h"

#include <utf8proc.h>

#include "fs/winpath.h"

namespace platform::registry::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls emit(code point) for every code point of a UTF-8 text; each byte that
// does not start a valid sequence gives one U+FFFD.
template <typename Emit>
void ForEachCodePoint(std::string_view text, Emit emit) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    if (used <= 0) {
      cp = kReplacement;
      used = 1;
    }
    emit(static_cast<char32_t>(cp));
    bytes += used;
    left -= used;
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

void AppendUnit(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Appends the text in UTF-16LE; false when it holds a NUL.
bool AppendUtf16(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::u16string units = sim::ToUtf16(text);
  for (char16_t unit : units) AppendUnit(out, unit);
  return units.find(u'\0') == std::u16string::npos;
}

std::vector<char16_t> Units(std::span<const std::uint8_t> data) {
  std::vector<char16_t> units(data.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return units;
}

}  // namespace

std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  ForEachCodePoint(name, [&](char32_t cp) {
    AppendUtf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  });
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return Fold(a) == Fold(b); }

std::optional<std::vector<std::uint8_t>> EncodeString(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  if (!AppendUtf16(out, text)) return std::nullopt;
  AppendUnit(out, 0);
  return out;
}

std::optional<std::vector<std::uint8_t>> EncodeStrings(const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> out;
  for (const auto& t : texts) {
    if (!AppendUtf16(out, t)) return std::nullopt;
    AppendUnit(out, 0);
  }
  AppendUnit(out, 0);
  return out;
}

std::string DecodeString(std::span<const std::uint8_t> data) {
  auto units = Units(data);
  std::size_t end = 0;
  while (end < units.size() && units[end] != 0) ++end;
  return sim::FromUtf16(std::u16string_view(units.data(), end));
}

std::vector<std::string> DecodeStrings(std::span<const std::uint8_t> data) {
  auto units = Units(data);
  std::span<const char16_t> all(units);
  if (!all.empty() && all.back() == 0) all = all.first(all.size() - 1);
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == 0) {
      out.push_back(sim::FromUtf16(std::u16string_view(all.data() + from, i - from)));
      from = i + 1;
    }
  }
  if (from < all.size()) out.push_back(sim::FromUtf16(std::u16string_view(all.data() + from, all.size() - from)));
  return out;
}

std::size_t Utf16Length(std::string_view text) { return sim::ToUtf16(text).size(); }

}  // namespace platform::registry::text
