/*
 * Runs the path-based copy functions on a scratch machine whose Windows paths map to host files,
 * so that results can be checked through the platform calls and on the host as well. The tests go
 * from single files, with their mode, times and error prefixes, to filtered trees and to links on
 * either side of a copy. Link tests check that what stands behind the link was neither copied nor
 * written to. The last test uses the testhold hook to change the source in the middle of a copy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/testhold/testhold.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace fsutil {
namespace {

using localpath::NewFromAbsolute;
using ::testing::UnorderedElementsAre;

class CopyTest : public ::testing::Test {
 protected:
  // Files and links in the drive's root, made as SYSTEM, as the updater copies.
  CopyTest() { machine_.RunAs(platform::machine::kSystemSid, true); }
  // Asks the host's file system directly, so the answer does not depend on the platform calls the
  // copy itself uses.
  bool Exists(const char* windows_path) { return std::filesystem::exists(machine_.Host(windows_path)); }

  // The test framework builds a new fixture for each test, so each one works on its own
  // ScratchMachine.
  testing_support::ScratchMachine machine_;
};

// The old content is the longer one on purpose: without truncation the destination would read
// "newuch longer old content".
TEST_F(CopyTest, CopyFileReplacesLongerContentAndKeepsModeAndTime) {
  machine_.WriteFile("C:\\src.txt", "new");
  machine_.WriteFile("C:\\dst.txt", "a much longer old content");
  const platform::fs::Time when = std::chrono::sys_days(std::chrono::year(2021) / 3 / 4);
  // The access time is set five hours after the modification time, so the checks below can tell
  // that the copy takes both of its times from the latter.
  ASSERT_TRUE(platform::fs::Chtimes("C:\\src.txt", when + std::chrono::hours(5), when));
  // A read-only source also shows that the times can still be set on the destination, because
  // CopyFile applies the mode before them.
  ASSERT_TRUE(platform::fs::SetFileAttributes("C:\\src.txt", platform::fs::kAttributeReadOnly));

  ASSERT_TRUE(CopyFile(NewFromAbsolute("C:\\src.txt"), NewFromAbsolute("C:\\dst.txt")));
  // Times first: reading the content may update the access time.
  auto info = platform::fs::Stat("C:\\dst.txt");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified, when);
  EXPECT_EQ(info->accessed, when);
  EXPECT_TRUE(info->attributes & platform::fs::kAttributeReadOnly);
  // The read-only attribute appears as mode 0444: readable by all, with no write bit.
  EXPECT_EQ(files::Mode(*info) & files::kModePerm, 0444u);
  EXPECT_EQ(machine_.ReadFile("C:\\dst.txt"), "new");
}

TEST_F(CopyTest, CopyFileNamesTheFailingStep) {
  auto missing = CopyFile(NewFromAbsolute("C:\\none.txt"), NewFromAbsolute("C:\\dst.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("Open: ")) << missing.error().Message();
  // The error code has to survive the added "Open: " prefix, as callers tell a missing file by it.
  EXPECT_TRUE(platform::IsNotExist(missing.error()));

  machine_.WriteFile("C:\\src.txt", "x");
  // RefuseLink finds nothing to refuse at a path whose folder is missing, so this error comes from
  // creating the file.
  auto no_folder = CopyFile(NewFromAbsolute("C:\\src.txt"), NewFromAbsolute("C:\\nofolder\\dst.txt"));
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().Message().starts_with("Create: ")) << no_folder.error().Message();
}

TEST_F(CopyTest, CopyFileDoesNotWriteThroughALinkAtTheDestination) {
  machine_.WriteFile("C:\\src.txt", "evil");
  machine_.WriteFile("C:\\Windows\\important.dll", "good");
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\dst.txt", "C:\\Windows\\important.dll"));
  auto copied = CopyFile(NewFromAbsolute("C:\\src.txt"), NewFromAbsolute("C:\\dst.txt"));
  ASSERT_FALSE(copied);
  // The full text is compared: the refusal from RefuseLink, prefixed with the step it guards.
  EXPECT_EQ(copied.error().Message(), "Create: C:\\dst.txt is a link");
  EXPECT_EQ(machine_.ReadFile("C:\\Windows\\important.dll"), "good");
}

TEST_F(CopyTest, EmptySourceFolderGivesEmptyDestination) {
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\empty"));
  // Neither C:\out nor C:\out\copy exists yet, so missing parents of the destination are made here
  // too.
  ASSERT_TRUE(CopyDirectory(NewFromAbsolute("C:\\empty"), NewFromAbsolute("C:\\out\\copy")));
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host("C:\\out\\copy")));
  EXPECT_TRUE(std::filesystem::is_empty(machine_.Host("C:\\out\\copy")));
}

TEST_F(CopyTest, CopiesTreeAndLogsFilteredEntries) {
  machine_.WriteFile("C:\\s\\a.txt", "a");
  machine_.WriteFile("C:\\s\\skip.log", "l");
  // Two levels down, so that the file lands in a folder the copy itself made inside another such
  // folder.
  machine_.WriteFile("C:\\s\\sub\\deep\\b.txt", "b");
  struct SkipLogs final : Filter {
    bool Skip(const relativepath::Path& p) const override { return p.String().ends_with(".log"); }
  } filter;

  logger::Capture log;
  ASSERT_TRUE(CopyDirectoryWithFilter(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"), filter));
  EXPECT_EQ(machine_.ReadFile("C:\\d\\a.txt"), "a");
  EXPECT_EQ(machine_.ReadFile("C:\\d\\sub\\deep\\b.txt"), "b");
  EXPECT_FALSE(Exists("C:\\d\\skip.log"));
  // Exactly one line is expected: filtered entries are logged, copied ones are not.
  EXPECT_THAT(log.Lines(), UnorderedElementsAre("skipping copy of C:\\s\\skip.log"));
}

TEST_F(CopyTest, FilteredFolderEntriesAreStillOffered) {
  machine_.WriteFile("C:\\s\\sub\\b.txt", "b");
  struct SkipSubOnly final : Filter {
    // Matches the folder's own path only, so "/sub/b.txt" is accepted.
    bool Skip(const relativepath::Path& p) const override { return p.String() == "/sub"; }
  } filter;
  // The folder is passed over but its file is not, so the file has no folder
  // to go to: the copy fails at that file.
  auto copied = CopyDirectoryWithFilter(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"), filter);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().Message().starts_with("Create: ")) << copied.error().Message();
}

// One junction to a folder and one symbolic link to a file: both are logged and passed over, and
// the copy still succeeds.
TEST_F(CopyTest, LinksInTheSourceAreNotFollowed) {
  machine_.WriteFile("C:\\secret\\key.txt", "k");
  machine_.WriteFile("C:\\s\\a.txt", "a");
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\s\\j", "C:\\secret"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\s\\l.txt", "C:\\secret\\key.txt"));

  logger::Capture log;
  ASSERT_TRUE(CopyDirectory(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d")));
  EXPECT_EQ(machine_.ReadFile("C:\\d\\a.txt"), "a");
  EXPECT_FALSE(Exists("C:\\d\\j"));
  EXPECT_FALSE(Exists("C:\\d\\l.txt"));
  // Compared in any order, so the test does not depend on the order of the folder listing.
  EXPECT_THAT(log.Lines(), UnorderedElementsAre("skipping copy of link C:\\s\\j", "skipping copy of link C:\\s\\l.txt"));
}

TEST_F(CopyTest, LinkInTheDestinationIsNotWrittenThrough) {
  machine_.WriteFile("C:\\s\\sub\\b.txt", "b");
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\d"));
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Windows\\System32"));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\d\\sub", "C:\\Windows\\System32"));
  // The existing top folder C:\d is accepted; the junction stands one level lower, where the copy
  // has to make "sub" itself.
  auto copied = CopyDirectory(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"));
  ASSERT_FALSE(copied);
  // Every destination is made anew (CREATE_NEW): a link standing there is
  // never used.
  EXPECT_EQ(copied.error().Code(), platform::kErrorAlreadyExists) << copied.error().Message();
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\b.txt"));
}

// A folder or file of the source turned into a link after the copy listed its
// folder (held there by the test hook) is not entered or read through.
TEST_F(CopyTest, EntriesSwappedForLinksAfterTheListingAreNotFollowed) {
  struct Case {
    const char* name;
    std::string_view listed;  // the folder whose listing the swap follows
    std::function<void()> swap;
  };
  // In both cases the listing still shows a plain folder or file, so the link test in the loop
  // lets it pass. The open by handle has to refuse it: OpenFolder in the first case, OpenFile in
  // the second.
  const Case cases[] = {
      {"FolderBecomesAJunction", "C:\\s",
       [] {
         ASSERT_TRUE(platform::fs::RemoveAll("C:\\s\\sub"));
         ASSERT_TRUE(platform::fs::CreateJunction("C:\\s\\sub", "C:\\secret"));
       }},
      {"FileBecomesASymbolicLink", "C:\\s\\sub",
       [] {
         ASSERT_TRUE(platform::fs::Remove("C:\\s\\sub\\b.txt"));
         ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\s\\sub\\b.txt", "C:\\secret\\key.txt"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs fresh trees: the previous swap left a link in C:\s, and entries left in C:\d
    // would make the exclusive creation fail.
    ASSERT_TRUE(platform::fs::RemoveAll("C:\\s"));
    ASSERT_TRUE(platform::fs::RemoveAll("C:\\d"));
    machine_.WriteFile("C:\\s\\a.txt", "a");
    machine_.WriteFile("C:\\s\\sub\\b.txt", "b");
    machine_.WriteFile("C:\\secret\\key.txt", "secret");
    // Has the same name as the real file, so a copy that entered the junction would show up as
    // C:\d\sub\b.txt.
    machine_.WriteFile("C:\\secret\\b.txt", "secret");
    bool swapped = false;
    testhold::SetHook([&](std::string_view point, std::string_view path) {
      // Acts once, at the first listing of the case's folder, and ignores the reports for other
      // folders.
      if (swapped || point != testhold::kListed || path != c.listed) return;
      swapped = true;
      c.swap();
    });
    logger::Capture log;
    auto copied = CopyDirectory(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"));
    // Cleared before `swapped`, which the hook holds by reference, goes out of scope.
    testhold::SetHook({});

    // Tells a hook that did not fire from a link that was followed, since either could leave b.txt
    // in the copy.
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(copied) << copied.error().Message();
    EXPECT_EQ(machine_.ReadFile("C:\\d\\a.txt"), "a");
    EXPECT_FALSE(Exists("C:\\d\\sub\\key.txt"));
    EXPECT_FALSE(Exists("C:\\d\\sub\\b.txt"));
    EXPECT_EQ(machine_.ReadFile("C:\\secret\\key.txt"), "secret");
  }
}

}  // namespace
}  // namespace fsutil
