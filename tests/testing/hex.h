// Bytes as lower-case hexadecimal text, for comparing wire bytes with bytes
// written out by hand.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

}  // namespace testing_support
