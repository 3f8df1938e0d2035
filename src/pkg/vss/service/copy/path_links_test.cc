// CheckNoLinkOnPath: links anywhere on a path, and roots of every form.
#include <gtest/gtest.h>

#include <string>

#include "pkg/vss/service/copy/path_links.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace vsscopy {
namespace {

namespace fs = platform::fs;

TEST(CheckNoLinkOnPathTest, AnyLinkFromTheRootDownToTheEntryIsRefused) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\real\\sub\\file.txt", "x");
  machine.WriteFile("C:\\other\\file.txt", "y");
  ASSERT_TRUE(fs::CreateJunction("C:\\top", "C:\\real"));
  ASSERT_TRUE(fs::CreateJunction("C:\\real\\mid", "C:\\other"));
  ASSERT_TRUE(fs::CreateSymbolicLink("C:\\real\\sub\\file.lnk", "C:\\other\\file.txt"));

  struct Case {
    const char* path;
    const char* link;  // the component refused; nullptr: allowed
  };
  const Case cases[] = {
      {"C:\\real\\sub\\file.txt", nullptr},
      {"\\\\?\\c:\\REAL\\sub\\file.txt", nullptr},
      {"C:\\real\\sub\\missing\\deeper\\new.txt", nullptr},
      {"C:\\", nullptr},
      {"C:\\top\\sub\\file.txt", "C:\\top"},
      {"C:\\real\\mid\\file.txt", "C:\\real\\mid"},
      {"C:\\real\\mid", "C:\\real\\mid"},
      {"\\\\?\\C:\\real\\sub\\file.lnk", "\\\\?\\C:\\real\\sub\\file.lnk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = CheckNoLinkOnPath(c.path);
    if (c.link == nullptr) {
      EXPECT_TRUE(checked) << checked.error().Message();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Code(), platform::kErrorAccessDenied);
    EXPECT_EQ(checked.error().Message(),
              std::string("access denied: ") + c.path + " leads through the link or junction " + c.link);
  }
}

TEST(CheckNoLinkOnPathTest, PathWhoseRootCannotBeToldIsRefused) {
  for (const char* path : {"relative\\file.txt", "\\rooted\\file.txt", "C:file.txt", "\\\\server", "\\\\?\\Volume"}) {
    SCOPED_TRACE(path);
    auto checked = CheckNoLinkOnPath(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Code(), platform::kErrorAccessDenied);
    EXPECT_EQ(checked.error().Message(), fmt::format("access denied: {} is not a full path", path));
  }
}

}  // namespace
}  // namespace vsscopy
