#include "pkg/report/iostats/iostats.h"

#include <gtest/gtest.h>

namespace iostats {
namespace {

TEST(StatGroupTest, ActionAndSourceFindTheirCounter) {
  StatGroup& g = Global().All();
  EXPECT_EQ(&g.Get(Action::Read, Source::Disk), &g.DiskRead);
  EXPECT_EQ(&g.Get(Action::Write, Source::Disk), &g.DiskWrite);
  EXPECT_EQ(&g.Get(Action::Read, Source::Network), &g.NetworkRead);
  EXPECT_EQ(&g.Get(Action::Write, Source::Network), &g.NetworkWrite);
  EXPECT_EQ(&Global(), &Global());
}

}  // namespace
}  // namespace iostats
