/*
 * Runs the calls of files.h against a scratch Windows machine. gtest builds a new fixture, and
 * with it a new machine_, for each test. A test mostly sets up its files through machine_ or
 * platform::fs, makes the call under test with an LPath, and checks the outcome by Stat, ReadDir
 * or a read through machine_. Links are planted pointing outside a tree or at read-only files, so
 * that a call that followed them would be noticed.
 */
#include "pkg/path/files/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace files {
namespace {

using localpath::NewFromAbsolute;

class FilesTest : public ::testing::Test {
 protected:
  testing_support::ScratchMachine machine_;
};

TEST_F(FilesTest, WriteAndReadWholeFiles) {
  const LPath p = NewFromAbsolute("C:\\data", {"note.txt"});
  ASSERT_TRUE(MkdirAll(NewFromAbsolute("C:\\data")));
  ASSERT_TRUE(WriteFile(p, "a longer first content"));
  // Shorter than the first text on purpose: a write that did not cut the old content would leave
  // "shortger first content".
  ASSERT_TRUE(WriteFile(p, "short"));
  EXPECT_EQ(*ReadFile(p), "short");
  EXPECT_EQ(machine_.ReadFile("C:\\data\\note.txt"), "short");

  auto created = Create(p);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->Close());
  // Nothing was written between Create and Close, so the empty content shows that Create itself
  // empties a file that exists.
  EXPECT_EQ(*ReadFile(p), "");
}

TEST_F(FilesTest, OpenKeepsNotFoundAndMapsOtherCodesToTheSystemMessage) {
  auto missing = Open(NewFromAbsolute("C:\\nope.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
  // A not-found error names the path, so a part of the message is looked for; the sharing
  // violation below must equal the bare system text.
  EXPECT_NE(missing.error().Message().find("nope.txt"), std::string::npos) << missing.error().Message();

  machine_.WriteFile("C:\\held.txt", "x");
  auto hold = platform::fs::HoldExclusive("C:\\held.txt");
  ASSERT_TRUE(hold.has_value()) << hold.error().Message();
  // `hold` is still in scope here, so the file is held exclusively while Open tries it.
  auto held = Open(NewFromAbsolute("C:\\held.txt"));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().Code(), platform::kErrorSharingViolation);
  EXPECT_EQ(held.error().Message(), platform::SystemMessage(platform::kErrorSharingViolation));
}

TEST_F(FilesTest, RemoveAllDeletesLinksButNothingBehindThem) {
  machine_.WriteFile("C:\\outside\\keep.txt", "keep");
  machine_.WriteFile("C:\\tree\\sub\\f.txt", "f");
  // Both links lead to keep.txt, one by its folder and one directly, so following either while
  // deleting would lose it.
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\tree\\sub\\junction", "C:\\outside"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\tree\\filelink", "C:\\outside\\keep.txt"));

  ASSERT_TRUE(RemoveAll(NewFromAbsolute("C:\\tree")));
  EXPECT_TRUE(platform::IsNotExist(Stat(NewFromAbsolute("C:\\tree")).error()));
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\keep.txt"), "keep");
  EXPECT_TRUE(RemoveAll(NewFromAbsolute("C:\\tree")));  // missing: success
}

TEST_F(FilesTest, ChtimesSetsModificationTime) {
  machine_.WriteFile("C:\\t.txt", "x");
  // This is 2 January 2020, 03:00. A whole second keeps the equality check below free of
  // sub-second rounding.
  const platform::fs::Time when = std::chrono::sys_days(std::chrono::year(2020) / 1 / 2) + std::chrono::hours(3);
  ASSERT_TRUE(Chtimes(NewFromAbsolute("C:\\t.txt"), when, when));
  auto info = Stat(NewFromAbsolute("C:\\t.txt"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified, when);
}

TEST_F(FilesTest, ReadDirListsEntriesAndRemoveNeedsAnEmptyFolder) {
  machine_.WriteFile("C:\\d\\b.txt", "b");
  machine_.WriteFile("C:\\d\\a\\x.txt", "x");
  auto entries = ReadDir(NewFromAbsolute("C:\\d"));
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  // b.txt was made first but "a" is expected first: the order is by name, not by creation.
  EXPECT_EQ((*entries)[0].name, "a");
  EXPECT_TRUE((*entries)[0].IsDir());
  EXPECT_EQ((*entries)[1].name, "b.txt");

  // The folder still holds x.txt, so this must fail; the same call succeeds below once that file
  // is gone.
  auto not_empty = Remove(NewFromAbsolute("C:\\d\\a"));
  ASSERT_FALSE(not_empty.has_value());
  EXPECT_EQ(not_empty.error().Code(), platform::kErrorDirNotEmpty);
  ASSERT_TRUE(Remove(NewFromAbsolute("C:\\d\\a\\x.txt")));
  ASSERT_TRUE(Remove(NewFromAbsolute("C:\\d\\a")));
}

TEST_F(FilesTest, ModeIsGosWindowsModeOfTheAttributes) {
  machine_.WriteFile("C:\\m\\plain.txt", "p");
  machine_.WriteFile("C:\\m\\ro.txt", "r");
  ASSERT_TRUE(platform::fs::SetFileAttributes("C:\\m\\ro.txt", platform::fs::kAttributeReadOnly));
  ASSERT_TRUE(MkdirAll(NewFromAbsolute("C:\\m\\folder")));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\m\\junction", "C:\\m\\folder"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\m\\link.txt", "C:\\m\\ro.txt"));
  struct Case {
    const char* name;
    std::uint32_t want;
  };
  // Read-only takes the write bits away: 0666 without 0222 is 0444. A link is judged by its own
  // entry: the junction has no kModeDir although it leads to a folder, and link.txt stays 0666
  // although ro.txt is read-only.
  const Case cases[] = {
      {"plain.txt", 0666u},
      {"ro.txt", 0444u},
      {"folder", kModeDir | 0777u},
      {"junction", kModeSymlink | 0666u},
      {"link.txt", kModeSymlink | 0666u},
  };
  auto entries = ReadDir(NewFromAbsolute("C:\\m"));
  ASSERT_TRUE(entries.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = std::find_if(entries->begin(), entries->end(), [&](const FileInfo& e) { return e.name == c.name; });
    ASSERT_NE(entry, entries->end());
    EXPECT_EQ(Mode(*entry), c.want);
  }
}

TEST_F(FilesTest, ChmodOfAnOpenFileSetsOrClearsReadOnlyByTheOwnerWriteBit) {
  machine_.WriteFile("C:\\c.txt", "c");
  auto file = OpenFile(NewFromAbsolute("C:\\c.txt"), platform::fs::kRead, 0666);
  ASSERT_TRUE(file.has_value());
  // Only the bit 0200 counts. 0444 and 0400 lack it and give 0444; 0644 and 0200 have it and give
  // 0666. The two outcomes alternate, so each step after the first has to change what the step
  // before it left.
  const std::pair<std::uint32_t, std::uint32_t> steps[] = {{0444, 0444}, {0644, 0666}, {0400, 0444}, {0200, 0666}};
  for (const auto& [mode, want] : steps) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(Chmod(*file, mode));
    EXPECT_EQ(Mode(*Stat(NewFromAbsolute("C:\\c.txt"))), want);
  }
}

}  // namespace
}  // namespace files
