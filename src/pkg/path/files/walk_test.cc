/*
 * These tests run the public Walk over a small tree on a ScratchMachine and compare the exact list
 * of paths the callback receives. The fixture's Visit helper records each path and lets the test's
 * lambda choose the verdict, so a test describes one decision and checks its effect on what
 * follows. The junction and missing-root tests call Walk directly, because they need the FileInfo
 * or the error that the helper does not pass on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/path/files/files.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace files {
namespace {

using localpath::NewFromAbsolute;
using ::testing::ElementsAre;

// C:\w holds: a\x.txt, a\y.txt, b\z.txt, c.txt
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"C:\\w\\a\\x.txt", "C:\\w\\a\\y.txt", "C:\\w\\b\\z.txt", "C:\\w\\c.txt"}) {
      machine_.WriteFile(f, "x");
    }
  }

  // Walks C:\w; `decide` returns the callback's answer for a path.
  std::vector<std::string> Visit(const std::function<errors::Status(const LPath&)>& decide,
                                 errors::Status* result = nullptr) {
    // The path is recorded before decide runs, so an entry whose verdict stops or skips something
    // still appears in the list. The null check on error means this helper suits only trees where
    // every folder can be read.
    std::vector<std::string> seen;
    errors::Status status = Walk(NewFromAbsolute("C:\\w"), [&](const LPath& p, const FileInfo&,
                                                                const errors::Error* error) {
      EXPECT_EQ(error, nullptr) << p.Raw();
      seen.push_back(p.Raw());
      return decide(p);
    });
    if (result != nullptr) *result = status;
    return seen;
  }

  testing_support::ScratchMachine machine_;
};

TEST_F(WalkTest, VisitsRootFirstThenDepthFirstInNameOrder) {
  EXPECT_THAT(Visit([](const LPath&) { return errors::Status{}; }),
              ElementsAre("C:/w", "C:/w/a", "C:/w/a/x.txt", "C:/w/a/y.txt", "C:/w/b", "C:/w/b/z.txt",
                          "C:/w/c.txt"));
}

TEST_F(WalkTest, SkipDirOnFolderSkipsItsEntries) {
  errors::Status result;
  auto seen = Visit([](const LPath& p) -> errors::Status {
    if (p.Raw() == "C:/w/a") return errors::Fail(kSkipDir);
    return {};
  }, &result);
  EXPECT_THAT(seen, ElementsAre("C:/w", "C:/w/a", "C:/w/b", "C:/w/b/z.txt", "C:/w/c.txt"));
  EXPECT_TRUE(result);
}

// The signal comes from a file, so the loop over a returns it and y.txt is never visited. One
// level up the entry is the folder a, so the same signal skips just that folder and the walk goes
// on with b.
TEST_F(WalkTest, SkipDirOnFileSkipsTheRestOfItsFolder) {
  auto seen = Visit([](const LPath& p) -> errors::Status {
    if (p.Raw() == "C:/w/a/x.txt") return errors::Fail(kSkipDir);
    return {};
  });
  EXPECT_THAT(seen, ElementsAre("C:/w", "C:/w/a", "C:/w/a/x.txt", "C:/w/b", "C:/w/b/z.txt", "C:/w/c.txt"));
}

// Both kinds of stop leave every nested loop at once. Only the outermost Walk tells them apart:
// kSkipAll becomes success, while stop comes back to the caller unchanged.
TEST_F(WalkTest, SkipAllStopsWithSuccessAndOtherErrorsAreReturned) {
  errors::Status result;
  auto seen = Visit([](const LPath& p) -> errors::Status {
    if (p.Raw() == "C:/w/a/y.txt") return errors::Fail(kSkipAll);
    return {};
  }, &result);
  EXPECT_THAT(seen, ElementsAre("C:/w", "C:/w/a", "C:/w/a/x.txt", "C:/w/a/y.txt"));
  EXPECT_TRUE(result);

  const errors::Error stop("stop here");
  seen = Visit([&](const LPath& p) -> errors::Status {
    if (p.Raw() == "C:/w/b") return errors::Fail(stop);
    return {};
  }, &result);
  EXPECT_EQ(seen.back(), "C:/w/b");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(stop));
}

TEST_F(WalkTest, LinksAreVisitedButNotEntered) {
  // If the junction were entered, this file would show up as C:/w/b/j/secret.txt and break the
  // exact list below.
  machine_.WriteFile("C:\\outside\\secret.txt", "s");
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\w\\b\\j", "C:\\outside"));
  std::vector<std::string> seen;
  bool junction_is_link = false;
  ASSERT_TRUE(Walk(NewFromAbsolute("C:\\w\\b"), [&](const LPath& p, const FileInfo& info, const errors::Error*) {
    seen.push_back(p.Raw());
    if (p.Raw() == "C:/w/b/j") junction_is_link = IsLinkEntry(info);
    return errors::Status{};
  }));
  EXPECT_THAT(seen, ElementsAre("C:/w/b", "C:/w/b/j", "C:/w/b/z.txt"));
  EXPECT_TRUE(junction_is_link);
}

// With no FileInfo to give, Walk calls the callback once with an empty one and the lookup error.
// The callback hands that error back, which makes it the result of the walk.
TEST_F(WalkTest, MissingRootReachesTheCallbackWithItsError) {
  int calls = 0;
  auto result = Walk(NewFromAbsolute("C:\\missing"), [&](const LPath& p, const FileInfo&, const errors::Error* error) {
    ++calls;
    EXPECT_EQ(p.Raw(), "C:/missing");
    EXPECT_NE(error, nullptr);
    return error ? errors::Status(errors::Fail(*error)) : errors::Status{};
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(result);
  EXPECT_TRUE(platform::IsNotExist(result.error()));
}

}  // namespace
}  // namespace files
