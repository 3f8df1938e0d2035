/*
 * Checks formatting and parsing against one table in both directions, then some texts that parsing
 * takes but formatting does not produce, and some that it refuses.
 */
#include "pkg/durationtext/durationtext.h"

#include <gtest/gtest.h>

namespace durationtext {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTest, FormatsAndParsesTheShortForm) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // 1'000'000'001 needs all nine decimals, and 3'600'000'000'000 must keep its zero minutes and
  // seconds.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'100, "1.1\u00b5s"},
      {2'200'000, "2.2ms"},
      {850'000'000, "850ms"},
      {1'500'000'000, "1.5s"},
      {123'250'000'000, "2m3.25s"},
      {3'605'000'000'000, "1h0m5s"},
      {3'600'000'000'000, "1h0m0s"},
      {-1'500'000'000, "-1.5s"},
      {1'000'000'001, "1.000000001s"},
      {999, "999ns"},
      {1'500, "1.5\u00b5s"},
      {250'000'000, "250ms"},
      {1'200'000'000, "1.2s"},
      {2'000'000'000, "2s"},
      {90'500'000'000, "1m30.5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text);
    EXPECT_EQ(ParseDuration(c.text), nanoseconds(c.ns));
  }
}

TEST(DurationTest, ParseAcceptsOtherSpellingsAndRejectsGarbage) {
  EXPECT_EQ(ParseDuration("0"), nanoseconds(0));
  EXPECT_EQ(ParseDuration("1h30m"), nanoseconds(5'400'000'000'000));
  EXPECT_EQ(ParseDuration("5us"), nanoseconds(5'000));
  EXPECT_EQ(ParseDuration(".5s"), nanoseconds(500'000'000));
  // "1" has no unit, "1.s." reads as 1 s followed by a '.' without digits, and 9999999999999 hours
  // exceed the 64-bit nanosecond range.
  for (const char* bad : {"", "1", "s", "1x", "1.s.", "-", "9999999999999h"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

}  // namespace
}  // namespace durationtext
