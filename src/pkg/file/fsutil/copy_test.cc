#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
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
  bool Exists(const char* windows_path) { return std::filesystem::exists(machine_.Host(windows_path)); }

  testing_support::ScratchMachine machine_;
};

TEST_F(CopyTest, CopyFileReplacesLongerContentAndKeepsModeAndTime) {
  machine_.WriteFile("C:\\src.txt", "new");
  machine_.WriteFile("C:\\dst.txt", "a much longer old content");
  const platform::fs::Time when = std::chrono::sys_days(std::chrono::year(2021) / 3 / 4);
  ASSERT_TRUE(platform::fs::Chtimes("C:\\src.txt", when + std::chrono::hours(5), when));
  ASSERT_TRUE(platform::fs::SetFileAttributes("C:\\src.txt", platform::fs::kAttributeReadOnly));

  ASSERT_TRUE(CopyFile(NewFromAbsolute("C:\\src.txt"), NewFromAbsolute("C:\\dst.txt")));
  // Times first: reading the content may update the access time.
  auto info = platform::fs::Stat("C:\\dst.txt");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified, when);
  EXPECT_EQ(info->accessed, when);
  EXPECT_TRUE(info->attributes & platform::fs::kAttributeReadOnly);
  EXPECT_EQ(files::Mode(*info) & files::kModePerm, 0444u);
  EXPECT_EQ(machine_.ReadFile("C:\\dst.txt"), "new");
}

TEST_F(CopyTest, CopyFileNamesTheFailingStep) {
  auto missing = CopyFile(NewFromAbsolute("C:\\none.txt"), NewFromAbsolute("C:\\dst.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("Open: ")) << missing.error().Message();
  EXPECT_TRUE(platform::IsNotExist(missing.error()));

  machine_.WriteFile("C:\\src.txt", "x");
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
  EXPECT_EQ(copied.error().Message(), "Create: C:\\dst.txt is a link");
  EXPECT_EQ(machine_.ReadFile("C:\\Windows\\important.dll"), "good");
}

TEST_F(CopyTest, EmptySourceFolderGivesEmptyDestination) {
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\empty"));
  ASSERT_TRUE(CopyDirectory(NewFromAbsolute("C:\\empty"), NewFromAbsolute("C:\\out\\copy")));
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host("C:\\out\\copy")));
  EXPECT_TRUE(std::filesystem::is_empty(machine_.Host("C:\\out\\copy")));
}

TEST_F(CopyTest, CopiesTreeAndLogsFilteredEntries) {
  machine_.WriteFile("C:\\s\\a.txt", "a");
  machine_.WriteFile("C:\\s\\skip.log", "l");
  machine_.WriteFile("C:\\s\\sub\\deep\\b.txt", "b");
  struct SkipLogs final : Filter {
    bool Skip(const relativepath::Path& p) const override { return p.String().ends_with(".log"); }
  } filter;

  logger::Capture log;
  ASSERT_TRUE(CopyDirectoryWithFilter(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"), filter));
  EXPECT_EQ(machine_.ReadFile("C:\\d\\a.txt"), "a");
  EXPECT_EQ(machine_.ReadFile("C:\\d\\sub\\deep\\b.txt"), "b");
  EXPECT_FALSE(Exists("C:\\d\\skip.log"));
  EXPECT_THAT(log.Lines(), UnorderedElementsAre("skipping copy of C:\\s\\skip.log"));
}

TEST_F(CopyTest, FilteredFolderEntriesAreStillOffered) {
  machine_.WriteFile("C:\\s\\sub\\b.txt", "b");
  struct SkipSubOnly final : Filter {
    bool Skip(const relativepath::Path& p) const override { return p.String() == "/sub"; }
  } filter;
  // The folder is passed over but its file is not, so the file has no folder
  // to go to: the copy fails at that file.
  auto copied = CopyDirectoryWithFilter(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"), filter);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().Message().starts_with("Create: ")) << copied.error().Message();
}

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
  EXPECT_THAT(log.Lines(), UnorderedElementsAre("skipping copy of link C:\\s\\j", "skipping copy of link C:\\s\\l.txt"));
}

TEST_F(CopyTest, LinkInTheDestinationIsNotWrittenThrough) {
  machine_.WriteFile("C:\\s\\sub\\b.txt", "b");
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\d"));
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Windows\\System32"));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\d\\sub", "C:\\Windows\\System32"));
  auto copied = CopyDirectory(NewFromAbsolute("C:\\s"), NewFromAbsolute("C:\\d"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().Message(), "C:\\d\\sub is a link");
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\b.txt"));
}

}  // namespace
}  // namespace fsutil
