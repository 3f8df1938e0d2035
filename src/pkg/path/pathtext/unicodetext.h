// Unicode helpers shared by the path types: normalisation forms, lower case
// and code-point iteration over UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pathtext {

// The text in Unicode NFC (composed) or NFD (decomposed). Text that is not
// valid UTF-8 is returned unchanged; nothing here fails.
[[nodiscard]] std::string NFC(std::string_view text);
[[nodiscard]] std::string NFD(std::string_view text);

// The text with every code point mapped to its Unicode lower case (one code
// point to one, as simple case mapping does). A byte that does not start a
// valid UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::string ToLower(std::string_view text);

// Decodes the code point at `pos` and returns it with its length in bytes; a
// byte that does not start a valid UTF-8 sequence reads as U+FFFD of length 1.
struct CodePoint {
  std::int32_t value;
  std::size_t length;
};
[[nodiscard]] CodePoint DecodeAt(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of a code point (U+FFFD for an invalid one).
void AppendUtf8(std::string& out, std::int32_t code_point);

}  // namespace pathtext
