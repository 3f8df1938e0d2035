// The silent progress sink of the update check's download.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "update/windows/zarvoupdate/updatecheck/progresser.h"

namespace updatecheck {
namespace {

TEST(ProgresserTest, PercentagesOfTheTotalTruncatedTowardZero) {
  struct Case {
    std::int64_t max;
    std::vector<std::int64_t> files;
    std::vector<int> want;
  };
  // One file of three gives 33.3 and two give 66.7, reported as 33 and 66. The last case counts
  // more bytes than the total and expects 150, not 100.
  const Case cases[] = {
      {200, {50, 50}, {25, 50}},
      {3, {1, 1, 1}, {33, 66, 100}},
      {0, {10}, {0}},  // nothing to download: no division by zero
      {100, {150}, {150}},
  };
  for (const auto& c : cases) {
    std::vector<int> seen;
    Progresser p = NewProgress([&](int percent) { seen.push_back(percent); });
    p.SetMax(c.max);
    for (auto bytes : c.files) p.OnProgress(bytes);
    EXPECT_EQ(seen, c.want) << "max " << c.max;
  }
}

TEST(ProgresserTest, SetMaxStartsCountingAgain) {
  std::vector<int> seen;
  Progresser p = NewProgress([&](int percent) { seen.push_back(percent); });
  p.SetMax(100);
  p.OnProgress(40);
  // Without the count going back to 0, the next 5 bytes would make 45 of 10 and report 450 instead
  // of 50.
  p.SetMax(10);
  p.OnProgress(5);
  EXPECT_EQ(seen, (std::vector<int>{40, 50}));
  EXPECT_EQ(p.Count(), 5);
}

TEST(ProgresserTest, CountsFromSeveralThreadsWithoutLoss) {
  Progresser p = NewProgress({});  // an empty callback is never called
  p.SetMax(8000);
  std::vector<std::thread> threads;
  // Eight threads add 1000 single bytes each, so exactly 8000 must be counted; an add split into a
  // separate load and store could lose some. The count is read only after every thread has joined.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) p.OnProgress(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.Count(), 8000);
}

}  // namespace
}  // namespace updatecheck
