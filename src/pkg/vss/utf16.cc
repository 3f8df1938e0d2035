// UTF-16 texts of the interfaces to and from UTF-8.
#include <utf8proc.h>

#include "pkg/vss/internal.h"
#include "pkg/vss/snapshot_prop.h"

namespace vss {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Four bytes hold the longest UTF-8 sequence. The encoder does not reject surrogates, so the
// caller replaces unpaired ones first.
void AppendUtf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    // Reading p[1] stays in bounds: *p is not the terminator, so p[1] is at worst the terminator,
    // which is no low surrogate.
    if (IsHighSurrogate(c) && IsLowSurrogate(p[1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace internal {

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes, left, &cp);
    // Invalid or cut-off bytes give a negative result; stepping over a single byte keeps the loop
    // moving and yields one U+FFFD per rejected byte.
    if (n <= 0) {
      cp = kReplacement;
      n = 1;
    }
    // 0x1F600 leaves v = 0xF600, which splits into 0x3D and 0x200: the pair D83D DE00.
    if (cp >= 0x10000) {
      auto v = static_cast<char32_t>(cp) - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    bytes += n;
    left -= n;
  }
  return out;
}

}  // namespace internal

}  // namespace vss
