// GetFullPathName and the current folder.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

using sim::testutil::CodeOf;
using sim::testutil::ScopedCwd;

// googletest constructs the fixture for each test, so each runs against its own ScratchMachine.
class FullPathTest : public ::testing::Test {
 protected:
  testing_support::ScratchMachine machine_;
};

TEST_F(FullPathTest, ResolvesAsWindowsDoesAgainstTheCurrentFolder) {
  // Relative inputs depend on the working folder of the process, so it's set before the table is
  // run.
  ScopedCwd cwd(machine_.Host("C:\\Users\\alice"));
  struct Case {
    std::string_view in, out;
  };
  // The rows go through the branches of GetFullPathName: full drive paths, relative ones, rooted
  // "\x", drive-relative "C:x" and "D:x", verbatim paths and shares. "D:x" lands at the root of D:
  // because the current folder is on C:.
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"C:/a//b/", "C:\\a\\b\\"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\a\\name. .", "C:\\a\\name"},  // trailing dots and blanks of the last name go
      {"C:\\a\\...", "C:\\a\\"},
      {"C:\\a.\\b", "C:\\a\\b"},          // an inner name loses one trailing dot
      {"C:\\a..\\b", "C:\\a..\\b"},
      {"C:\\a\\b.\\", "C:\\a\\b\\"},
      {"x\\y", "C:\\Users\\alice\\x\\y"},
      {"", "C:\\Users\\alice"},
      {".", "C:\\Users\\alice"},
      {"..", "C:\\Users"},
      {"..\\..\\..\\..", "C:\\"},
      {"\\x", "C:\\x"},
      {"C:x", "C:\\Users\\alice\\x"},
      {"C:", "C:\\Users\\alice"},
      {"D:x", "D:\\x"},
      {"\\\\?\\C:\\a\\..\\b/c", "\\\\?\\C:\\a\\..\\b/c"},  // verbatim paths stay as they are
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},
      {"//srv/share/", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
  };
  for (const auto& c : cases) {
    auto full = GetFullPathName(c.in);
    // Stops at a failed result, since the next line dereferences it; a mere mismatch there lets
    // the remaining rows run.
    ASSERT_TRUE(full) << c.in << ": " << full.error().Message();
    EXPECT_EQ(*full, c.out) << "input: " << c.in;
  }
  // The length is given because a view built from the literal alone would end before the NUL, and
  // the check for it would never be reached.
  EXPECT_EQ(CodeOf(GetFullPathName(std::string_view("C:\\a\0", 5))), kErrorInvalidName);
}

TEST_F(FullPathTest, CurrentFolderIsTheHostFolderOnADriveElseSystem32) {
  {
    ScopedCwd cwd(machine_.Host("C:\\Users\\alice\\Desktop"));
    EXPECT_EQ(GetCurrentDirectory().value(), "C:\\Users\\alice\\Desktop");
  }
  {
    // At a drive root the separator must survive, and joining "x" to it must not double it.
    ScopedCwd cwd(machine_.Host("C:\\"));
    EXPECT_EQ(GetCurrentDirectory().value(), "C:\\");
    EXPECT_EQ(GetFullPathName("x").value(), "C:\\x");
  }
  // The host root lies outside the machine's folders, so no Windows path maps to it and the
  // fallback folder is used, for relative paths too.
  ScopedCwd cwd("/");
  EXPECT_EQ(GetCurrentDirectory().value(), "C:\\Windows\\system32");
  EXPECT_EQ(GetFullPathName("x").value(), "C:\\Windows\\system32\\x");
}

TEST_F(FullPathTest, RelativePathsReachFilesThroughTheCurrentFolder) {
  machine_.WriteFile("C:\\Users\\alice\\notes.txt", "hello");
  ScopedCwd cwd(machine_.Host("C:\\Users\\alice\\Desktop"));
  // Resolves to "C:\Users\alice\NOTES.TXT", which matches the file only without regard to case.
  // The name reported is the stored spelling, and the size is the five bytes of "hello".
  auto info = Stat("..\\NOTES.TXT");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->name, "notes.txt");
  EXPECT_EQ(info->size, 5u);
}

}  // namespace
}  // namespace platform::fs
