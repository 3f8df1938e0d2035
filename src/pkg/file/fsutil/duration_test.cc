/*
 * Compares FormatDuration with a table of expected strings, from zero through each unit up to
 * hours, and a negative value.
 */
#include "pkg/file/fsutil/duration.h"

#include <gtest/gtest.h>

namespace fsutil {
namespace {

TEST(FormatDurationTest, PrintsLikeGoDurations) {
  using std::chrono::nanoseconds;
  // 1'000'000'001 keeps its eight inner zeros, because only trailing ones are dropped.
  const struct {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {1'500, "1.5\xC2\xB5s"},
      {250'000'000, "250ms"},
      {1'200'000'000, "1.2s"},
      {2'000'000'000, "2s"},
      {1'000'000'001, "1.000000001s"},
      {90'500'000'000, "1m30.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {-1'500'000'000, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}

}  // namespace
}  // namespace fsutil
