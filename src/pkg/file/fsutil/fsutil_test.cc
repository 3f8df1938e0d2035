/*
 * Runs the existence, folder and free-space queries against a scratch machine that each test
 * builds for itself, so no test relies on files another one left.
 */
#include "pkg/file/fsutil/fsutil.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_machine.h"

namespace fsutil {
namespace {

using localpath::NewFromAbsolute;

TEST(PathTestsTest, ExistenceAndFolderTests) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\d\\f.txt", "x");
  // In the last row the parent folder is absent too, which Windows reports with another code (path
  // not found) than a missing last name; both must count as absent.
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

TEST(GetFreeSpaceForPathTest, GivesTheVolumesTotalFreeBytesWithEitherSeparator) {
  testing_support::ScratchMachine machine;
  auto space = FreeDiskSpace(NewFromAbsolute("C:\\"));
  ASSERT_TRUE(space.has_value()) << space.error().Message();
  // The forward slash is turned into a backslash before the query, so both spellings must give
  // about the same figure.
  for (const char* path : {"C:/Windows", "C:\\Windows"}) {
    auto free = GetFreeSpaceForPath(path);
    ASSERT_TRUE(free.has_value()) << path << ": " << free.error().Message();
    // Other programs write to the same volume meanwhile: compare loosely.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(space->total_free_bytes), 256.0 * 1024 * 1024)
        << path;
  }
}

TEST(GetFreeSpaceForPathTest, UnknownSpaceIsMinusOneAndOnlyANulIsAnError) {
  testing_support::ScratchMachine machine;
  // Both queries fail with something other than a denied access, so the answer is the value -1 and
  // not an error.
  for (const char* path : {"C:/no/such/folder", "Q:/"}) {
    auto free = GetFreeSpaceForPath(path);
    ASSERT_TRUE(free.has_value()) << path << ": " << free.error().Message();
    EXPECT_EQ(*free, -1) << path;
  }
  // The length is given because a plain C string would end at the NUL: the 6 characters are C, :,
  // /, a, NUL and b.
  auto nul = GetFreeSpaceForPath(std::string("C:/a\0b", 6));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().Message(), "invalid path: embedded NUL");
}

}  // namespace
}  // namespace fsutil
