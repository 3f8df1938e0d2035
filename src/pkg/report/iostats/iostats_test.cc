/*
 * Checks that an action and source pair selects its own counter in the registry's overall group
 * and that repeated Global() calls return one object.
 */
#include "pkg/report/iostats/iostats.h"

#include <gtest/gtest.h>

namespace iostats {
namespace {

TEST(StatGroupTest, ActionAndSourceFindTheirCounter) {
  StatGroup& g = Global().All();
  EXPECT_EQ(&g.Get(Action::Read, Source::Disk), &g.disk_read);
  EXPECT_EQ(&g.Get(Action::Write, Source::Disk), &g.disk_write);
  EXPECT_EQ(&g.Get(Action::Read, Source::Network), &g.network_read);
  EXPECT_EQ(&g.Get(Action::Write, Source::Network), &g.network_write);
  EXPECT_EQ(&Global(), &Global());
}

}  // namespace
}  // namespace iostats
