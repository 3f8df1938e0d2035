// Writes kept below a folder: a folder that is a link refused, links on the
// way found, and an open file found where it really is.
#include "pkg/path/files/links.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/path/files/files.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace files {
namespace {

namespace fs = platform::fs;
using localpath::NewFromAbsolute;

// The layout the tests share: v1 is a plain folder holding sub\a.txt and the junction "linked";
// beside it stand the junction v2 and the symbolic link v3. All three links lead to C:\elsewhere,
// where b.txt lies.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile("C:\\data\\v1\\sub\\a.txt", "a");
    machine_.WriteFile("C:\\elsewhere\\b.txt", "b");
    // A failed ASSERT in SetUp keeps gtest from running the test body, so the tests can rely on
    // the links being there.
    ASSERT_TRUE(fs::CreateJunction("C:\\data\\v2", "C:\\elsewhere"));
    ASSERT_TRUE(fs::CreateJunction("C:\\data\\v1\\linked", "C:\\elsewhere"));
    ASSERT_TRUE(fs::CreateSymbolicLink("C:\\data\\v3", "C:\\elsewhere"));
  }

  testing_support::ScratchMachine machine_;
};

TEST_F(LinksTest, RealFolderIsWhereAPlainFolderIsAndRefusesLinks) {
  auto real = RealFolder(NewFromAbsolute("C:\\DATA\\v1"));
  ASSERT_TRUE(real) << real.error().Message();
  // Asked for as DATA and answered as data: the result has the stored letter case, not the
  // caller's.
  EXPECT_EQ(*real, "\\\\?\\C:\\data\\v1");

  struct Case {
    const char* root;
    std::string text;
  };
  // The third root is a plain file: it passes the link test and fails the folder test. The code is
  // the same for all three, so only the text tells the reasons apart.
  const Case refused[] = {
      {"C:\\data\\v2", "C:\\data\\v2 is a link or junction: refused"},
      {"C:\\data\\v3", "C:\\data\\v3 is a link or junction: refused"},
      {"C:\\data\\v1\\sub\\a.txt", "C:\\data\\v1\\sub\\a.txt is not a folder"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.root);
    auto got = RealFolder(NewFromAbsolute(c.root));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Code(), platform::kErrorAccessDenied);
    EXPECT_EQ(got.error().Message(), c.text);
  }
  auto missing = RealFolder(NewFromAbsolute("C:\\data\\none"));
  ASSERT_FALSE(missing);
  // A missing root keeps the look-up's own error and is not turned into access denied.
  EXPECT_TRUE(platform::IsNotExist(missing.error())) << missing.error().Message();
}

TEST_F(LinksTest, LinkedFoldersBelowTheRootAreFound) {
  const auto root = NewFromAbsolute("C:\\data\\v1");
  EXPECT_TRUE(RefuseLinkedFolders(root, root.Join({"sub", "a.txt"})));
  EXPECT_TRUE(RefuseLinkedFolders(root, root.Join({"new", "deeper", "x.txt"}))) << "missing folders pass";
  EXPECT_TRUE(RefuseLinkedFolders(root, root.Join("linked"))) << "the entry itself is not a folder on the way";
  // C:\elsewhere has no "new", so the look-up of that folder fails; the walk must still go on to
  // "linked" above it.
  auto linked = RefuseLinkedFolders(root, root.Join({"linked", "new", "x.txt"}));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Message(), "C:\\data\\v1\\linked is a link");
}

TEST_F(LinksTest, OpenFileIsCheckedAgainstWhereItReallyIs) {
  auto real = RealFolder(NewFromAbsolute("C:\\data\\v1"));
  ASSERT_TRUE(real);
  struct Case {
    const char* opened;
    const char* within;
    bool inside;
  };
  // Row two differs in letter case and ends in a separator; row three has forward slashes and
  // names the file itself, which counts as inside. "v" is the start of the text "v1" but another
  // component, and "more" makes `within` longer than the final path. In the last three rows b.txt
  // is really at C:\elsewhere\b.txt. `within` is taken as written and not resolved, so C:\data\v2
  // does not contain a file opened through v2, while C:\elsewhere does.
  const Case cases[] = {
      {"C:\\data\\v1\\sub\\a.txt", real->c_str(), true},
      {"C:\\data\\v1\\sub\\a.txt", "c:\\DATA\\V1\\", true},
      {"C:\\data\\v1\\sub\\a.txt", "C:/data/v1/sub/a.txt", true},
      {"C:\\data\\v1\\sub\\a.txt", "C:\\data\\v", false},
      {"C:\\data\\v1\\sub\\a.txt", "C:\\data\\v1\\sub\\a.txt\\more", false},
      {"C:\\data\\v1\\linked\\b.txt", real->c_str(), false},
      {"C:\\data\\v2\\b.txt", "C:\\data\\v2", false},
      {"C:\\data\\v2\\b.txt", "C:\\elsewhere", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.opened) + " within " + c.within);
    // Opening follows the links, so it succeeds in the outside rows too; only the final path gives
    // them away.
    auto file = fs::OpenFile(c.opened, fs::kRead);
    ASSERT_TRUE(file) << file.error().Message();
    auto checked = CheckFinalPathWithin(*file, c.within);
    EXPECT_EQ(checked.has_value(), c.inside);
    if (!checked) {
      EXPECT_EQ(checked.error().Code(), platform::kErrorAccessDenied);
      EXPECT_NE(checked.error().Message().find("a link or junction was followed"), std::string::npos);
    }
  }
}

TEST(SamePathTextTest, ComparesCharacterByCharacterUpperCased) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // ß is one character and "SS" two, so folding character by character cannot make them equal.
  // That literal is split after \x9F because the "e" would be read as another hex digit of the
  // escape. The bytes FF and FE never occur in UTF-8: each must equal only itself, which would
  // fail if both were first turned into one replacement character.
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\Bob", "\\\\?\\c:\\USERS\\bob", true},
      {"C:\\Users\\m\xC3\xBCller", "C:\\USERS\\M\xC3\x9CLLER", true},  // ü and Ü
      {"C:\\stra\xC3\x9F" "e", "C:\\STRASSE", false},                  // ß is no "SS" here
      {"C:\\a", "C:\\ab", false},
      {"C:\\ab", "C:\\a", false},
      {"C:\\a\xFF", "C:\\a\xFF", true},
      {"C:\\a\xFF", "C:\\a\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(SamePathText(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace files
