/*
 * Wraps utf8proc for the path types and turns bad input into a usable result instead of an error.
 * Normalisation gives malformed text back whole, while ToLower steps past the damage: DecodeAt
 * reads a replacement code point, utf8proc maps it and AppendUtf8 writes it out.
 */
#include "pkg/path/pathtext/unicodetext.h"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace pathtext {
namespace {

constexpr std::int32_t kReplacement = 0xFFFD;

std::string Normalize(std::string_view text, int options) {
  if (text.empty()) return {};
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                   static_cast<utf8proc_option_t>(options));
  if (n < 0) return std::string(text);
  // utf8proc_map allocates the result with malloc, so it has to be released with free, also when
  // building the string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

}  // namespace

std::string NFC(std::string_view text) { return Normalize(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

std::string NFD(std::string_view text) { return Normalize(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE); }

CodePoint DecodeAt(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // Length 1 keeps a caller's loop moving and lets decoding start afresh at the next byte.
  if (n <= 0) return {kReplacement, 1};
  return {cp, static_cast<std::size_t>(n)};
}

void AppendUtf8(std::string& out, std::int32_t code_point) {
  utf8proc_uint8_t buffer[4];
  if (!utf8proc_codepoint_valid(code_point)) code_point = kReplacement;
  const utf8proc_ssize_t n = utf8proc_encode_char(code_point, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string ToLower(std::string_view text) {
  std::string out;
  // Only a first guess: a bad byte FF grows to the three bytes EF BF BD.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = DecodeAt(text, pos);
    AppendUtf8(out, utf8proc_tolower(cp.value));
    pos += cp.length;
  }
  return out;
}

}  // namespace pathtext
