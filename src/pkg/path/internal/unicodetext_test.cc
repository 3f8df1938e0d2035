// UTF-16 of path text: pairs for code points past U+FFFF, U+FFFD for bytes
// that are not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/path/internal/unicodetext.h"

namespace pathtext {
namespace {

TEST(Utf16Test, TextGoesToUnitsAndBack) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string units;
    std::string back;  // FromUtf16(units)
  };
  const std::vector<Case> cases = {
      {"empty", "", u"", ""},
      {"one to three bytes", "a\xc3\xa9\xe6\x96\x87", u"a\u00e9\u6587", "a\xc3\xa9\xe6\x96\x87"},
      {"past U+FFFF is a pair", "\xf0\x9f\x98\x80", u"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
      {"a stray byte", "a\xff" "b", u"a\xFFFD" "b", "a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf16(c.utf8), c.units) << c.name;
    EXPECT_EQ(FromUtf16(c.units), c.back) << c.name;
  }
}

}  // namespace
}  // namespace pathtext
