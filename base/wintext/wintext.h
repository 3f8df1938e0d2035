// Windows text: UTF-16 as the system's calls take it, and names compared as
// Windows compares them.
//
// Windows compares names (of files, registry keys and values, services,
// accounts, environment variables, ...) ordinally after mapping each character
// to its simple upper case: one character to one, without locale and without
// normalisation. So "é" equals "É" and "ς", "σ" and "Σ" are one name, but "ß"
// never equals "SS" (no full case folding; its one upper case is "ẞ"), the
// Turkish dotted "İ" stays apart from "i" (no Turkish rules; the dotless "ı"
// upper-cases to "I"), and a precomposed "é" differs from "e" followed by a
// combining accent. Bytes that are not UTF-8 compare as they are.
#pragma once

#include <string>
#include <string_view>

namespace wintext {

// UTF-16 code units of UTF-8 text; a byte that does not start a valid UTF-8
// sequence becomes U+FFFD. Never fails.
[[nodiscard]] std::u16string ToUtf16(std::string_view text);

// UTF-8 of UTF-16 code units: surrogate pairs joined, an unpaired surrogate
// becomes U+FFFD. Never fails.
[[nodiscard]] std::string FromUtf16(std::u16string_view units);

// The same for text up to its NUL; a null pointer gives "".
[[nodiscard]] std::string FromUtf16(const char16_t* text);

// True when a and b are the same name as Windows compares names (see above).
// Never fails.
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

// The text with every character mapped to its simple upper case and bytes
// that are not UTF-8 kept: one spelling of a name, for keys of maps and
// stores. FoldCase(a) == FoldCase(b) exactly when EqualFold(a, b). Never fails.
[[nodiscard]] std::string FoldCase(std::string_view text);

}  // namespace wintext
