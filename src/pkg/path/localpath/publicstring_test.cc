// NewFromPublicString and Abs ask the (simulated) system for full paths.
#include <gtest/gtest.h>

#include "pkg/path/localpath/localpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "testing/scratch_machine.h"

namespace localpath {
namespace {

// Runs each test with HOME set to C:\h. The environment belongs to the whole process, so the
// earlier state is saved before the change and put back afterwards; otherwise later tests would
// see the altered value.
class PublicStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = platform::Getenv("HOME");
    platform::Setenv("HOME", "C:\\h");
  }
  void TearDown() override {
    // An empty optional means HOME did not exist, so it is removed again rather than set to empty
    // text.
    if (saved_home_) {
      platform::Setenv("HOME", *saved_home_);
    } else {
      platform::Unsetenv("HOME");
    }
  }

  testing_support::ScratchMachine machine_;
  std::optional<std::string> saved_home_;
};

TEST_F(PublicStringTest, MakesCanonicalAbsolutePaths) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"C:", "C:/"},
      {"C:\\", "C:/"},
      {"C:\\Users\\", "C:/Users"},
      {"C:/Users//alice/./x/../y", "C:/Users/alice/y"},
      {"\\\\srv\\share\\", "//srv/share/"},
      {"\\\\srv\\share\\dir\\", "//srv/share/dir"},
      {"~\\x", "C:/h/x"},
      {"%HOME%\\y", "C:/h/y"},
      {"$HOME/z", "C:/h/z"},
      {"C:\\cafe\xCC\x81", "C:/caf\xC3\xA9"},  // NFD in, NFC out
  };
  for (const auto& c : cases) {
    auto got = NewFromPublicString(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->Raw(), c.want) << c.text;
  }
}

TEST_F(PublicStringTest, MissingHomeCountsAsEmpty) {
  // TearDown restores the variable, so removing it here does not affect other tests.
  platform::Unsetenv("HOME");
  // "~C:\x" loses its "~": the rest is absolute.
  EXPECT_EQ(NewFromPublicString("~C:\\x")->Raw(), "C:/x");
}

TEST_F(PublicStringTest, RelativeTextResolvesAgainstCurrentFolder) {
  auto cwd = platform::fs::GetCurrentDirectory();
  ASSERT_TRUE(cwd.has_value()) << cwd.error().Message();
  const LPath base = NewFromAbsolute(*cwd);
  // Equal is used because NewFromAbsolute keeps a trailing '/' from the current folder, while
  // NewFromPublicString drops it unless the path is a root.
  EXPECT_TRUE(NewFromPublicString("")->Equal(base));
  EXPECT_EQ(NewFromPublicString("rel\\x\\")->Raw(), base.Join({"rel", "x"}).Raw());
}

TEST_F(PublicStringTest, AbsCleansThroughTheFullPathRule) {
  EXPECT_EQ(LPath::FromRaw("C:/a/../b/./c").Abs()->Raw(), "C:/b/c");
  // The root keeps its '/' because Abs passes the full path to NewFromAbsolute, which does not
  // trim.
  EXPECT_EQ(LPath::FromRaw("C:/").Abs()->Raw(), "C:/");
}

}  // namespace
}  // namespace localpath
