/*
 * Refuses names that Windows would reject or change, returning the reason as text, or nullopt for
 * a usable name. WhyNotOneComponent is the full check: it handles empty names, relative folders
 * and separators itself, then asks BadCharacters and last BadComponent, which relies on
 * IsDeviceName. The first reason found is the one reported.
 */
#include "pkg/path/pathtext/component.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/wintext/wintext.h"

namespace pathtext {

std::optional<std::string> BadCharacters(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    // A malformed or cut-off sequence gives a negative result. A NUL byte does not end the scan;
    // it falls under the control characters below.
    if (used <= 0) return "not UTF-8";
    if (cp < 0x20 || cp == 0x7f) return "control character";
    if (cp == ':') return "':' (drive or stream)";
    if (cp == '<' || cp == '>' || cp == '"' || cp == '|' || cp == '?' || cp == '*') {
      return fmt::format("character '{}'", static_cast<char>(cp));
    }
    bytes += used;
    left -= used;
  }
  return std::nullopt;
}

bool IsDeviceName(std::string_view name) {
  // Cut at the first dot, then drop blanks: "nul .tar.gz" becomes "nul " and then "nul".
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string upper = wintext::FoldCase(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$" || upper == "CLOCK$") {
    return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  // Exactly one digit may follow, so "COM1" is a device and "COM10" is not. The superscripts take
  // two bytes each in UTF-8.
  const std::string_view number = std::string_view(upper).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::optional<std::string> BadComponent(std::string_view name) {
  if (IsDeviceName(name)) return std::string("device name");
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return std::string("dot or blank at the end");
  return std::nullopt;
}

std::optional<std::string> WhyNotOneComponent(std::string_view name) {
  if (name.empty()) return std::string("empty");
  // Tested before BadComponent, which would report ".." as a dot at the end.
  if (name == "." || name == "..") return std::string("a relative folder");
  if (name.find_first_of("\\/") != std::string_view::npos) return std::string("separator");
  if (auto bad = BadCharacters(name)) return bad;
  return BadComponent(name);
}

}  // namespace pathtext
