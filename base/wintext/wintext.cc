#include "base/wintext/wintext.h"

#include <cstdint>

#include <utf8proc.h>

namespace wintext {
namespace {

constexpr std::int32_t kReplacement = 0xFFFD;

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One character of UTF-8 text, or one byte that does not start a valid UTF-8
// sequence (`valid` false, `value` the byte).
struct Unit {
  std::int32_t value;
  std::size_t length;
  bool valid;
};

Unit Next(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                              static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  if (n <= 0) return {static_cast<unsigned char>(text[at]), 1, false};
  return {cp, static_cast<std::size_t>(n), true};
}

void AppendUtf8(std::string& out, std::int32_t code_point) {
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(code_point, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Unit u = Next(text, at);
    const std::int32_t cp = u.valid ? u.value : kReplacement;
    if (cp >= 0x10000) {
      const auto v = static_cast<std::uint32_t>(cp) - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    at += u.length;
  }
  return out;
}

std::string FromUtf16(std::u16string_view units) {
  auto high = [](char32_t u) { return u >= 0xD800 && u < 0xDC00; };
  auto low = [](char32_t u) { return u >= 0xDC00 && u < 0xE000; };
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (high(u) && i + 1 < units.size() && low(units[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (high(u) || low(u)) {
      u = kReplacement;
    }
    AppendUtf8(out, static_cast<std::int32_t>(u));
  }
  return out;
}

std::string FromUtf16(const char16_t* text) { return text == nullptr ? std::string() : FromUtf16(std::u16string_view(text)); }

// Both walk the text the same way: a valid character counts as its simple
// upper case, any other byte as itself. Upper-casing never turns a byte that
// is not UTF-8 into part of a valid sequence, so comparing these walks and
// comparing the FoldCase texts give the same answer.
bool EqualFold(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
  }
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const Unit ua = Next(a, i);
    const Unit ub = Next(b, j);
    if (ua.valid != ub.valid) return false;
    if (ua.valid ? utf8proc_toupper(ua.value) != utf8proc_toupper(ub.value) : ua.value != ub.value) return false;
    i += ua.length;
    j += ub.length;
  }
  return i == a.size() && j == b.size();
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (IsAscii(text)) {
    for (char c : text) out.push_back(UpperAscii(c));
    return out;
  }
  for (std::size_t at = 0; at < text.size();) {
    const Unit u = Next(text, at);
    if (u.valid) {
      AppendUtf8(out, utf8proc_toupper(u.value));
    } else {
      out.push_back(text[at]);
    }
    at += u.length;
  }
  return out;
}

}  // namespace wintext
