// Text as the registry holds it: UTF-16LE with NULs. Names are compared and
// folded by wintext. Private to the simulation backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::text {

// REG_SZ bytes: the text in UTF-16LE with a terminating NUL; nullopt when the
// text holds a NUL. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> EncodeString(std::string_view text);

// REG_MULTI_SZ bytes: every text followed by a NUL, then one more NUL;
// nullopt when a text holds a NUL.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> EncodeStrings(const std::vector<std::string>& texts);

// The UTF-16LE text of REG_SZ bytes up to the first NUL (or the end; an odd
// last byte is ignored), as UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string DecodeString(std::span<const std::uint8_t> data);

// The texts of REG_MULTI_SZ bytes: the data without its final NUL, split at
// every NUL. Data short of its final NULs still gives every text.
[[nodiscard]] std::vector<std::string> DecodeStrings(std::span<const std::uint8_t> data);

// The length of the text in UTF-16 code units.
[[nodiscard]] std::size_t Utf16Length(std::string_view text);

}  // namespace platform::registry::text
