#include "pkg/file/fsutil/fsutil.h"

#include <gtest/gtest.h>

#include "testing/scratch_machine.h"

namespace fsutil {
namespace {

using localpath::NewFromAbsolute;

TEST(PathTestsTest, ExistenceAndFolderTests) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\d\\f.txt", "x");
  const struct {
    const char* path;
    bool exists;
    bool is_dir;
  } cases[] = {
      {"C:\\d", true, true},
      {"C:\\d\\f.txt", true, false},
      {"C:\\D\\F.TXT", true, false},  // names found regardless of case
      {"C:\\d\\missing", false, false},
      {"C:\\missing\\deeper", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathExists(NewFromAbsolute(c.path)), c.exists) << c.path;
    EXPECT_EQ(PathIsDir(NewFromAbsolute(c.path)), c.is_dir) << c.path;
  }
}

TEST(FreeDiskSpaceTest, ReportsTheVolumeOfAPath) {
  testing_support::ScratchMachine machine;
  auto space = FreeDiskSpace(NewFromAbsolute("C:\\"));
  ASSERT_TRUE(space.has_value()) << space.error().Message();
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes_available, space->total_bytes);
}

}  // namespace
}  // namespace fsutil
