// Registry text: UTF-16LE bytes as Windows stores them.
#include "registry/registry_text.h"

#include <gtest/gtest.h>

namespace platform::registry::text {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RegistryTextTest, DecodingToleratesWhatWindowsDataMayHold) {
  struct Case {
    const char* what;
    Bytes data;
    std::string text;
  };
  // The lone high surrogate row writes its literal in two parts because the hex escape \xBD would
  // otherwise take in the a that follows.
  const Case cases[] = {
      {"no terminating NUL", {'o', 0, 'k', 0}, "ok"},
      {"odd last byte ignored", {'o', 0, 'k', 0, 'x'}, "ok"},
      {"cut at the first NUL", {'a', 0, 0, 0, 'b', 0, 0, 0}, "a"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "😀"},
      {"lone high surrogate", {0x3D, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
      {"lone low surrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeString(c.data), c.text) << c.what;
}

TEST(RegistryTextTest, InvalidUtf8IsStoredAsReplacementCharacters) {
  // 0xFF never occurs in UTF-8; it becomes one U+FFFD, stored low byte first as FD FF.
  EXPECT_EQ(EncodeString("a\xFF"), (Bytes{'a', 0, 0xFD, 0xFF, 0, 0}));
}

TEST(RegistryTextTest, MultiStringsWithoutTheirFinalNul) {
  // "a\0b\0" (one NUL short of the proper end) and "a\0b" (no NUL after b).
  EXPECT_EQ(DecodeStrings(Bytes{'a', 0, 0, 0, 'b', 0, 0, 0}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DecodeStrings(Bytes{'a', 0, 0, 0, 'b', 0}), (std::vector<std::string>{"a", "b"}));
  // Of the two NULs one closes the list and the other ends a text, so there is one empty text; no
  // data at all gives no texts.
  EXPECT_EQ(DecodeStrings(Bytes{0, 0, 0, 0}), std::vector<std::string>{""});
  EXPECT_EQ(DecodeStrings(Bytes{}), std::vector<std::string>{});
}

TEST(RegistryTextTest, LengthCountsUtf16Units) {
  // One unit for a, two for the surrogate pair and one for é; UTF-8 would take 7 bytes.
  EXPECT_EQ(Utf16Length("a😀é"), 4u);
}

}  // namespace
}  // namespace platform::registry::text
