/*
 * Runs ParseVersion over tables of accepted and rejected texts, and tests ordering and IsNull on
 * versions built by hand. Accepted texts are printed again, which shows that leading zeros and a
 * plus sign do not survive the conversion to integers.
 */
#include "tavrilon/core/version.h"

#include <gtest/gtest.h>

namespace tavrilon::core {
namespace {

TEST(ParseVersion, ReadsFourSigned32BitParts) {
  struct Case {
    const char* text;
    Version want;
    const char* printed;
  };
  const Case cases[] = {
      {"26.08.06.175710", {26, 8, 6, 175710}, "26.8.6.175710"},
      {"-1.0.0.0", {-1, 0, 0, 0}, "-1.0.0.0"},
      {"+1.2.3.4", {1, 2, 3, 4}, "1.2.3.4"},
      {"2147483647.-2147483648.0.007", {2147483647, -2147483648LL, 0, 7}, "2147483647.-2147483648.0.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseVersion(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(v->String(), c.printed);
  }
}

TEST(ParseVersion, RejectsAnythingButFourDecimalParts) {
  // The two long numbers lie one step outside the 32-bit range on either side; the neighbouring
  // values 2147483647 and -2147483648 are accepted above.
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.", ".1.2.3", "1.2.3.x",
                           "1.2.3.2147483648", "1.2.3.-2147483649", "1.2.3. 4", "1.2.3.4 ", "1.2.3.1_0",
                           "1.2.3.+-4", "1.2.3.-", "1.2.3.+", "1.2.3.0x4", "1.2.3.4e1"}) {
    SCOPED_TRACE(text);
    auto v = ParseVersion(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Message(), "Format not d.d.d.d");
    EXPECT_TRUE(v.error().Is(ErrVersionFormat()));
  }
}

TEST(Version, NewerThanComparesPartsInOrder) {
  const Version v{1, 2, 3, 4};
  EXPECT_TRUE(v.NewerThan({1, 2, 3, 3}));
  // The 9s must not outweigh the smaller minor: 2 against 1 decides before hotfix and build are
  // compared.
  EXPECT_TRUE(v.NewerThan({1, 1, 9, 9}));
  EXPECT_TRUE(v.NewerThan({0, 99, 99, 99}));
  EXPECT_TRUE(v.NewerThan({-1, 0, 0, 0}));
  EXPECT_FALSE(v.NewerThan(v));
  EXPECT_FALSE(v.NewerThan({1, 2, 4, 0}));
  EXPECT_FALSE(v.NewerThan({2, 0, 0, 0}));
}

TEST(Version, IsNullOnlyWhenAllPartsAreZero) {
  EXPECT_TRUE(Version{}.IsNull());
  EXPECT_FALSE((Version{0, 0, 0, 1}.IsNull()));
  // A negative part sorts below the null version but still does not make it null.
  EXPECT_FALSE((Version{-1, 0, 0, 0}.IsNull()));
}

}  // namespace
}  // namespace tavrilon::core
