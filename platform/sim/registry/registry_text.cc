/*
 * Converts between UTF-8 text and the byte layouts of registry strings, going through UTF-16 units
 * in both directions. The encoders append units low byte first, end each text with a NUL and give
 * up on a text that holds one, since the decoders would cut or split it there. The decoders first
 * regroup the bytes into units and then look for NULs, so they also take data that lacks its
 * closing NULs.
 */
#include "registry/registry_text.h"

#include "base/wintext/wintext.h"

namespace platform::registry::text {
namespace {

void AppendUnit(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Appends the text in UTF-16LE; false when it holds a NUL.
bool AppendUtf16(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::u16string units = wintext::ToUtf16(text);
  // The units are appended before the check, so on false out already holds them; both encoders
  // then drop the whole buffer.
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
  return wintext::FromUtf16(std::u16string_view(units.data(), end));
}

std::vector<std::string> DecodeStrings(std::span<const std::uint8_t> data) {
  auto units = Units(data);
  std::span<const char16_t> all(units);
  // Exactly one NUL goes, the one that closes the list. The units a 0 0 0 hold {"a", ""}: dropping
  // one leaves a 0 0, which splits into both texts.
  if (!all.empty() && all.back() == 0) all = all.first(all.size() - 1);
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == 0) {
      out.push_back(wintext::FromUtf16(std::u16string_view(all.data() + from, i - from)));
      from = i + 1;
    }
  }
  if (from < all.size()) out.push_back(wintext::FromUtf16(std::u16string_view(all.data() + from, all.size() - from)));
  return out;
}

std::size_t Utf16Length(std::string_view text) { return wintext::ToUtf16(text).size(); }

}  // namespace platform::registry::text
