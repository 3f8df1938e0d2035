/*
 * Decodes the text one code point at a time with utf8proc and appends each, escaped or unchanged,
 * to the quoted copy.
 */
#include "pkg/strings/quote/quote.h"

#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

namespace quote {
namespace {

// The escape of a control character written with a letter, or 0.
char Letter(std::int32_t cp) {
  switch (cp) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

// Quote tries the letter escapes first, so a newline is written \n and does not get here.
bool Escaped(std::int32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029; }

}  // namespace

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  quoted.reserve(text.size() + 2);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // Only one byte is consumed on a decoding error, so the next one gets its own try: a cut E2 82
    // gives \xe2\x82.
    if (used <= 0) {
      quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (cp == '\\' || cp == '"') {
      quoted += '\\';
      quoted += static_cast<char>(cp);
    } else if (const char letter = Letter(cp); letter != 0) {
      quoted += '\\';
      quoted += letter;
    } else if (Escaped(cp)) {
      quoted += cp < 0x80 ? fmt::format("\\x{:02x}", cp) : fmt::format("\\u{:04x}", cp);
    } else {
      quoted.append(text.substr(at, static_cast<std::size_t>(used)));
    }
    at += static_cast<std::size_t>(used);
  }
  quoted += '"';
  return quoted;
}

}  // namespace quote
