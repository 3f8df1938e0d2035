// Names compared as Windows compares them, and UTF-16 of UTF-8 text.
#include "base/wintext/wintext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wintext {
namespace {

// Each pair is compared directly and by its folded keys. Pairs wholly in ASCII take the
// byte-by-byte path of EqualFold; one other byte on either side sends both texts through the
// decoding walk. Byte lengths may differ between equal names there: "ſ" takes two bytes and "s"
// one, yet both map to "S".
TEST(EqualFoldTest, ComparesNamesBySimpleUpperCaseOfEachCharacter) {
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool equal;
  };
  // The punctuation rows guard the edges of the letter range: "@" is 0x40 and "`" is 0x60, the
  // same distance apart as "A" and "a", so folding by that offset without a range check would make
  // them equal. Some literals are split, as in "\xC3" "a", because a hex escape takes in every hex
  // digit that follows it.
  const std::vector<Case> cases = {
      {"empty", "", "", true},
      {"ASCII letters", "Program Files", "PROGRAM FILES", true},
      {"ASCII, other letter", "abc", "abd", false},
      {"ASCII, longer", "abc", "abcd", false},
      {"one empty", "a", "", false},
      {"@ is not `", "@", "`", false},
      {"[ is not {", "[", "{", false},
      {"accented Latin", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // été, ÉTÉ
      {"umlaut", "\xC3\xA4rger", "\xC3\x84RGER", true},                   // ärger, ÄRGER
      {"accent is not its base letter", "\xC3\xA9", "e", false},
      {"no normalisation", "e\xCC\x81", "\xC3\xA9", false},  // e + combining acute, é
      {"non-ASCII, longer", "\xC3\xA9", "\xC3\xA9\xC3\xA9", false},
      {"Greek sigma", "\xCF\x83", "\xCE\xA3", true},          // σ, Σ
      {"Greek final sigma", "\xCF\x82", "\xCE\xA3", true},    // ς, Σ
      {"both small sigmas", "\xCF\x82", "\xCF\x83", true},    // ς, σ
      {"Greek word", "\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
       "\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82", true},  // ΣΊΣΥΦΟΣ, σίσυφος
      {"dotted capital I is not i", "\xC4\xB0", "i", false},  // İ
      {"dotted capital I is not I", "\xC4\xB0", "I", false},
      {"dotless i upper-cases to I", "\xC4\xB1", "I", true},  // ı
      {"dotless i and i share I", "\xC4\xB1", "i", true},
      {"sharp s is not SS", "stra\xC3\x9F" "e", "STRASSE", false},  // straße
      {"sharp s upper-cases to capital sharp s", "\xC3\x9F", "\xE1\xBA\x9E", true},  // ß, ẞ (utf8proc's mapping)
      {"long s upper-cases to S", "\xC5\xBF", "s", true},      // ſ
      {"Kelvin sign is its own upper case", "\xE2\x84\xAA", "k", false},  // K
      {"past U+FFFF too", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", true},  // Deseret small and capital long I
      {"invalid byte beside letters", "a\xFF", "A\xFF", true},
      {"invalid bytes differ", "a\xFF", "a\xFE", false},
      {"invalid byte is not U+FFFD", "\xFF", "\xEF\xBF\xBD", false},
      {"cut sequence then letter", "\xC3" "a", "\xC3" "A", true},
      {"cut sequence is not the whole", "\xC3", "\xC3\xA9", false},
      {"encoded surrogate kept as bytes", "\xED\xA0\x80", "\xED\xA0\x80", true},
      {"invalid byte after non-ASCII", "\xC3\xA9\xFF", "\xC3\x89\xFF", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.what;
    // The two sides advance by their own lengths, so the answer must not depend on which text
    // comes first.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.what << " (swapped)";
    // FoldCase is separate code from the comparison; a name that matches directly but has another
    // key would be lost in a map.
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << c.what << " (folded keys)";
  }
}

TEST(FoldCaseTest, UpperCasesEachCharacterAndKeepsOtherBytes) {
  struct Case {
    std::string text;
    std::string folded;
  };
  // The length in bytes can change either way: "ß" grows from two bytes to three, while "ı"
  // shrinks from two to one. The last row ends in a lead byte without its continuation, which is
  // kept as it is.
  const std::vector<Case> cases = {
      {"", ""},
      {"Software\\kestrune", "SOFTWARE\\KESTRUNE"},
      {"stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E"},  // one character never becomes two: ß to ẞ, not SS
      {"\xC4\xB1\xC4\xB0", "I\xC4\xB0"},          // ıİ
      {"a\xFF" "b", "A\xFF" "B"},
      {"\xC3\xA9\xC3", "\xC3\x89\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
}

// `back` equals the input for valid text and differs once a byte was replaced: "\xff" becomes the
// unit FFFD, which returns as the three bytes EF BF BD.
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
      {"last code point", "\xf4\x8f\xbf\xbf", u"\xDBFF\xDFFF", "\xf4\x8f\xbf\xbf"},
      {"a stray byte", "a\xff" "b", u"a\xFFFD" "b", "a\xef\xbf\xbd" "b"},
      {"encoded surrogate: each byte", "\xed\xa0\x80", u"\xFFFD\xFFFD\xFFFD",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf16(c.utf8), c.units) << c.name;
    EXPECT_EQ(FromUtf16(c.units), c.back) << c.name;
  }
}

TEST(Utf16Test, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  // In the row of two highs, the first has no low after it and is replaced alone; the walk then
  // moves by one unit only, so the second still joins its low.
  const std::vector<Case> cases = {
      {"lone high at end", u"a\xD83D", "a\xef\xbf\xbd"},
      {"lone high then text", u"\xD83Dz", "\xef\xbf\xbdz"},
      {"lone low", u"\xDE00z", "\xef\xbf\xbdz"},
      {"low then high", u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"two highs", u"\xD83D\xD83D\xDE00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromUtf16(c.units), c.utf8) << c.name;
    // None of these texts holds a NUL, so the pointer overload must read as far as the view does.
    EXPECT_EQ(FromUtf16(c.units.c_str()), c.utf8) << c.name << " (NUL-terminated)";
  }
}

TEST(Utf16Test, TerminatedTextStopsAtItsNulAndNullIsEmpty) {
  // The "c" behind the first zero shows that reading stops there and does not use the array's
  // size.
  const char16_t text[] = {u'a', u'b', 0, u'c', 0};
  EXPECT_EQ(FromUtf16(text), "ab");
  EXPECT_EQ(FromUtf16(static_cast<const char16_t*>(nullptr)), "");
}

}  // namespace
}  // namespace wintext
