// Files and folders: opening, reading and writing, errors with Win32 codes and
// texts, the read-only attribute, listings, renames and deletions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;
using sim::testutil::CodeOf;
using sim::testutil::TextOf;

// The tests call the path functions and File handles on a scratch machine of their own and check
// what comes back: content, information, Win32 codes and, in places, the whole error text. Files
// are mostly set up and read back through machine_, so the calls under test are compared with a
// second way to the same data. Where the presence or exact spelling of an entry matters, the host
// folder is examined directly. Handles are often opened in an inner block so that they are gone
// before the checks that follow.
constexpr std::string_view kHome = "C:\\Users\\alice";

// A failed read ends the loop like the end of the file does and returns what came before it, so a
// failure shows up as short content in the caller's comparison.
std::string ReadAll(File& f) {
  std::string out;
  std::byte buf[7];  // small, so that reads take several rounds
  for (;;) {
    // With full rounds, the 23 bytes of the first test arrive as 7, 7, 7 and 2, and then 0 ends
    // the loop.
    auto n = f.Read(buf);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

class FsTest : public ::testing::Test {
 protected:
  // `rest` is relative to the home folder and may hold several names separated by backslashes.
  std::string Home(std::string_view rest) const { return std::string(kHome) + "\\" + std::string(rest); }
  testing_support::ScratchMachine machine_;
};

TEST_F(FsTest, WrittenFileIsReadBackUnderAnyLetterCase) {
  {
    auto f = OpenFile(Home("Notes.TXT"), kWrite | kCreate | kTruncate);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Write("hello world, twice over"));
    ASSERT_TRUE(f->Sync());
    ASSERT_TRUE(f->Close());
  }
  EXPECT_EQ(machine_.ReadFile(Home("Notes.TXT")), "hello world, twice over");
  auto f = OpenFile("c:\\USERS\\alice\\notes.txt", kRead);
  ASSERT_TRUE(f) << f.error().Message();
  // The handle keeps the path as the caller spelled it, while the information read below carries
  // the name as it was stored when the file was created.
  EXPECT_EQ(f->Name(), "c:\\USERS\\alice\\notes.txt");
  EXPECT_EQ(ReadAll(*f), "hello world, twice over");
  auto info = f->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Notes.TXT");
  // The text is 23 characters long, one byte each.
  EXPECT_EQ(info->size, 23u);
  EXPECT_EQ(Stat(Home("NOTES.txt")).value().name, "Notes.TXT");
}

TEST_F(FsTest, OpenFailuresCarryTheWin32CodeAndText) {
  machine_.WriteFile(Home("there.txt"), "x");
  struct Case {
    std::string path;
    std::uint32_t flags;
    std::uint32_t code;
  };
  // A missing last name is "file not found", but a missing folder above it, or a file standing
  // where a folder should be, is "path not found"; kCreate makes no folders, so it changes nothing
  // there. With kCreate | kExclusive an existing folder counts as an existing name, while opening
  // it for writing is denied.
  const Case cases[] = {
      {Home("missing.txt"), kRead, kErrorFileNotFound},
      {Home("no\\such\\file.txt"), kRead, kErrorPathNotFound},
      {Home("no\\such\\file.txt"), kWrite | kCreate, kErrorPathNotFound},
      {Home("there.txt\\below"), kRead, kErrorPathNotFound},
      {Home("there.txt"), kWrite | kCreate | kExclusive, kErrorFileExists},
      {Home("Desktop"), kWrite, kErrorAccessDenied},
      {Home("Desktop"), kRead | kCreate | kExclusive, kErrorFileExists},
      {"D:\\x.txt", kRead, kErrorPathNotFound},
      {Home("bad|name"), kWrite | kCreate, kErrorInvalidName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(OpenFile(c.path, c.flags)), c.code) << c.path;
  }
  // The text is the operation, the path as given, and the system's message for the code.
  EXPECT_EQ(TextOf(OpenFile(Home("missing.txt"), kRead)),
            "open C:\\Users\\alice\\missing.txt: The system cannot find the file specified.");
  EXPECT_EQ(TextOf(OpenFile(Home("there.txt"), kWrite | kCreate | kExclusive)),
            "open C:\\Users\\alice\\there.txt: The file exists.");
}

TEST_F(FsTest, TruncateAppendAndHandleRights) {
  machine_.WriteFile(Home("f.txt"), "0123456789");
  {
    auto f = OpenFile(Home("f.txt"), kWrite | kAppend);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("ab"));
    // The span is empty, so the handle's rights must be checked before the byte count; otherwise a
    // read of nothing would succeed.
    EXPECT_EQ(CodeOf(f->Read(std::span<std::byte>())), kErrorAccessDenied);
  }
  EXPECT_EQ(machine_.ReadFile(Home("f.txt")), "0123456789ab");
  {
    auto f = OpenFile(Home("f.txt"), kReadWrite);
    ASSERT_TRUE(f);
    // The file has 12 bytes after the append, so 2 back from the end is position 10.
    EXPECT_EQ(f->Seek(-2, MoveMethod::End).value(), 10);
    ASSERT_TRUE(f->Write("XY"));
    // Writing "XY" at 10 moved the position to 12, and one back from there is 11.
    EXPECT_EQ(f->Seek(-1, MoveMethod::Current).value(), 11);
    // The cast makes a method value outside the named ones used here; it must be refused and not
    // treated as one of them.
    EXPECT_EQ(CodeOf(f->Seek(0, static_cast<MoveMethod>(3))), kErrorInvalidParameter);
    // Cuts the 12 bytes down to "0123", although the position stands at 11, beyond the new end.
    ASSERT_TRUE(f->Truncate(4));
    // The result would be position -1, before the start of the file.
    EXPECT_EQ(CodeOf(f->Seek(-1, MoveMethod::Begin)), 131u);
  }
  EXPECT_EQ(machine_.ReadFile(Home("f.txt")), "0123");
  {
    auto f = OpenFile(Home("f.txt"), kRead);
    ASSERT_TRUE(f);
    EXPECT_EQ(CodeOf(f->Write("no")), kErrorAccessDenied);
    EXPECT_EQ(CodeOf(f->Truncate(0)), kErrorAccessDenied);
    ASSERT_TRUE(f->Close());
    // The second Close fails, yet its text still names the path, so the handle keeps the name
    // after it has been closed.
    EXPECT_EQ(TextOf(f->Close()), "close C:\\Users\\alice\\f.txt: The handle is invalid.");
    // On a closed handle even an empty read reports the invalid handle, where an open one without
    // read access gave "access denied".
    EXPECT_EQ(CodeOf(f->Read(std::span<std::byte>())), kErrorInvalidHandle);
  }
  // The file is emptied by the open itself: nothing is written and the handle is still open when
  // the content is checked.
  auto f = OpenFile(Home("f.txt"), kWrite | kTruncate);
  ASSERT_TRUE(f);
  EXPECT_EQ(machine_.ReadFile(Home("f.txt")), "");
}

TEST_F(FsTest, ReadOnlyFileRefusesWritingButCanBeDeleted) {
  machine_.WriteFile(Home("ro.txt"), "keep");
  ASSERT_TRUE(SetFileAttributes(Home("ro.txt"), kAttributeReadOnly));
  auto info = Stat(Home("ro.txt"));
  ASSERT_TRUE(info);
  // The archive attribute is reported along with the one that was set, so setting read-only does
  // not replace it.
  EXPECT_EQ(info->attributes, kAttributeReadOnly | kAttributeArchive);

  // The kTruncate entry matters most: it must be refused before the file is emptied, which the
  // content check after the loop confirms.
  for (std::uint32_t flags : std::initializer_list<std::uint32_t>{kWrite, kReadWrite, kWrite | kTruncate, kWrite | kAppend, kCreate | kWrite}) {
    EXPECT_EQ(CodeOf(OpenFile(Home("ro.txt"), flags)), kErrorAccessDenied) << flags;
  }
  EXPECT_EQ(machine_.ReadFile(Home("ro.txt")), "keep");
  EXPECT_TRUE(OpenFile(Home("ro.txt"), kRead));
  machine_.WriteFile(Home("other.txt"), "new");
  // Replacing a read-only file by a rename is denied, although deleting it directly is allowed
  // further down.
  EXPECT_EQ(CodeOf(Rename(Home("other.txt"), Home("ro.txt"))), kErrorAccessDenied);

  // Setting kAttributeNormal clears read-only, and the file then reports just the archive
  // attribute.
  ASSERT_TRUE(SetFileAttributes(Home("ro.txt"), kAttributeNormal));
  EXPECT_EQ(Stat(Home("ro.txt")).value().attributes, kAttributeArchive);
  EXPECT_TRUE(OpenFile(Home("ro.txt"), kWrite));
  ASSERT_TRUE(SetFileAttributes(Home("ro.txt"), kAttributeReadOnly));
  ASSERT_TRUE(Remove(Home("ro.txt"))) << "as Go's os.Remove clears the attribute";
  EXPECT_FALSE(stdfs::exists(machine_.Host(Home("ro.txt"))));
}

TEST_F(FsTest, FileCreatedReadOnlyIsReadOnlyButItsHandleWrites) {
  // The attribute applies to the file being created, while this handle keeps the write access it
  // was opened with.
  auto f = OpenFile(Home("new.txt"), kWrite | kCreate | kExclusive, kAttributeReadOnly);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_TRUE(f->Write("data"));
  ASSERT_TRUE(f->Close());
  // Masked, because the file may report other attributes besides read-only.
  EXPECT_EQ(GetFileAttributes(Home("new.txt")).value() & kAttributeReadOnly, kAttributeReadOnly);
  EXPECT_EQ(machine_.ReadFile(Home("new.txt")), "data");
}

TEST_F(FsTest, FoldersAreMadeAndRemovedWithWindowsCodes) {
  ASSERT_TRUE(MkdirAll(Home("a\\b\\c")));
  ASSERT_TRUE(MkdirAll(Home("A\\B\\c")));  // exists, under another case
  EXPECT_EQ(CodeOf(Mkdir(Home("a"))), kErrorAlreadyExists);
  // Mkdir makes a single level: `x` does not exist, so `y` has no parent to go into.
  EXPECT_EQ(CodeOf(Mkdir(Home("x\\y"))), kErrorPathNotFound);
  machine_.WriteFile(Home("a\\file"), "");
  // The place of the file decides the code: as the last name it already exists, while in the
  // middle of the path it means that the path cannot be found.
  EXPECT_EQ(CodeOf(MkdirAll(Home("a\\file"))), kErrorAlreadyExists);
  EXPECT_EQ(CodeOf(MkdirAll(Home("a\\file\\sub"))), kErrorPathNotFound);
  EXPECT_EQ(CodeOf(Remove(Home("a"))), kErrorDirNotEmpty);
  EXPECT_EQ(TextOf(Remove(Home("a"))), "remove C:\\Users\\alice\\a: The directory is not empty.");
  EXPECT_EQ(CodeOf(Remove(Home("nothing"))), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(Remove(Home("no\\thing"))), kErrorPathNotFound);
  // Removing the innermost folder works once it is empty, and under another letter case than it
  // was made with.
  ASSERT_TRUE(Remove(Home("a\\B\\C")));
  EXPECT_FALSE(stdfs::exists(machine_.Host(Home("a\\b\\c"))));

  ASSERT_TRUE(RemoveAll(Home("A")));
  EXPECT_FALSE(stdfs::exists(machine_.Host(Home("a"))));
  EXPECT_TRUE(RemoveAll(Home("A"))) << "missing is success";
  EXPECT_TRUE(RemoveAll(Home("no\\such\\tree")));
  // A drive that does not exist has nothing to remove either, so this is success like a missing
  // folder.
  EXPECT_TRUE(RemoveAll("D:\\nothing"));
  // The root of a drive is refused outright and its content is left in place.
  EXPECT_EQ(CodeOf(RemoveAll("C:\\")), kErrorAccessDenied);
}

TEST_F(FsTest, FlushFolderTakesFoldersOnly) {
  ASSERT_TRUE(MkdirAll(Home("f\\sub")));
  machine_.WriteFile(Home("f\\file"), "x");
  // The junction points at a real folder, so the refusal below is about the link itself and not
  // about a missing target.
  ASSERT_TRUE(CreateJunction(Home("f\\j"), Home("f\\sub")));
  EXPECT_TRUE(FlushFolder(Home("F\\Sub")));
  EXPECT_TRUE(FlushFolder(Home("f\\")));
  EXPECT_EQ(CodeOf(FlushFolder(Home("f\\file"))), kErrorDirectory);
  EXPECT_EQ(CodeOf(FlushFolder(Home("f\\j"))), kErrorDirectory) << "a link is not a folder";
  EXPECT_EQ(CodeOf(FlushFolder(Home("f\\nothing"))), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(FlushFolder(Home("no\\such\\folder"))), kErrorPathNotFound);
}

TEST_F(FsTest, RenameReplacesFilesButNotFoldersAndStaysOnItsDrive) {
  machine_.WriteFile(Home("a.txt"), "A");
  machine_.WriteFile(Home("b.txt"), "B");
  // The target's old content is replaced and `a.txt` is gone, which is why the next rename from it
  // fails.
  ASSERT_TRUE(Rename(Home("a.txt"), Home("b.txt")));
  EXPECT_EQ(machine_.ReadFile(Home("b.txt")), "A");
  EXPECT_EQ(TextOf(Rename(Home("a.txt"), Home("c.txt"))),
            "rename C:\\Users\\alice\\a.txt C:\\Users\\alice\\c.txt: The system cannot find the file specified.");
  EXPECT_EQ(CodeOf(Rename(Home("b.txt"), Home("Desktop"))), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(Rename(Home("b.txt"), Home("no\\dir\\b.txt"))), kErrorPathNotFound);

  // Only the letter case changes: the stored name takes the new case.
  ASSERT_TRUE(Rename(Home("b.txt"), Home("B.TXT")));
  // The name is appended to the host folder by hand, so the check sees the exact letters stored
  // there and no lookup that ignores case.
  EXPECT_TRUE(stdfs::exists(machine_.Host(kHome) / "B.TXT"));
  EXPECT_FALSE(stdfs::exists(machine_.Host(kHome) / "b.txt"));

  // Adding the folder gives the machine a D drive, so the rename fails for crossing drives and not
  // for a missing one.
  stdfs::create_directories(machine_.Root() / "drives" / "D");
  EXPECT_EQ(CodeOf(Rename(Home("B.TXT"), "D:\\b.txt")), kErrorNotSameDevice);

  ASSERT_TRUE(MkdirAll(Home("dir\\sub")));
  ASSERT_TRUE(Rename(Home("dir"), Home("moved")));
  EXPECT_TRUE(Stat(Home("moved\\sub")).value().IsDir());
}

TEST_F(FsTest, ReadDirListsEntriesSortedWithTheirInformation) {
  machine_.WriteFile(Home("list\\b.txt"), "bb");
  machine_.WriteFile(Home("list\\B2.txt"), "");
  machine_.WriteFile(Home("list\\a"), "a");
  ASSERT_TRUE(Mkdir(Home("list\\sub")));
  auto entries = ReadDir(Home("LIST"));
  ASSERT_TRUE(entries) << entries.error().Message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // The order is by character value, where capitals come first: "B2.txt" stands before "a", and
  // "a" before "b.txt".
  EXPECT_EQ(names, (std::vector<std::string>{"B2.txt", "a", "b.txt", "sub"}));
  EXPECT_EQ((*entries)[2].size, 2u);
  EXPECT_EQ((*entries)[2].attributes, kAttributeArchive);
  EXPECT_TRUE((*entries)[3].IsDir());
  EXPECT_EQ((*entries)[3].attributes, kAttributeDirectory);

  // Listing a file gives its own code, apart from those for a missing name and a missing folder.
  EXPECT_EQ(CodeOf(ReadDir(Home("list\\a"))), kErrorDirectory);
  EXPECT_EQ(CodeOf(ReadDir(Home("nothing"))), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(ReadDir(Home("no\\thing"))), kErrorPathNotFound);
}

TEST_F(FsTest, TimesAttributesAndFreeSpace) {
  machine_.WriteFile(Home("t.txt"), "t");
  const Time accessed = Time(std::chrono::seconds(1'600'000'000));
  // The 250 microseconds would be lost if times were kept in whole seconds or milliseconds.
  const Time modified = Time(std::chrono::seconds(1'500'000'000) + std::chrono::microseconds(250));
  ASSERT_TRUE(Chtimes(Home("t.txt"), accessed, modified));
  auto info = Stat(Home("t.txt"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modified, modified);
  EXPECT_EQ(info->accessed, accessed);
  EXPECT_EQ(CodeOf(Chtimes(Home("none"), accessed, modified)), kErrorFileNotFound);

  // The same through an open handle; a handle opened for reading alone may not.
  const Time later = modified + std::chrono::hours(1);
  {
    auto file = OpenFile(Home("t.txt"), kReadWrite);
    ASSERT_TRUE(file);
    // Sets both times through a handle with write access; the Stat after the block checks the
    // modified one.
    ASSERT_TRUE(file->SetTimes(later, later));
    auto reader = OpenFile(Home("t.txt"), kRead);
    ASSERT_TRUE(reader);
    EXPECT_EQ(CodeOf(reader->SetTimes(accessed, modified)), kErrorAccessDenied);
  }
  EXPECT_EQ(Stat(Home("t.txt"))->modified, later);

  EXPECT_EQ(GetFileAttributes(kHome).value(), kAttributeDirectory);
  EXPECT_EQ(CodeOf(GetFileAttributes(Home("none"))), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(Stat(Home("none\\x"))), kErrorPathNotFound);

  auto space = GetDiskFreeSpace(kHome);
  ASSERT_TRUE(space) << space.error().Message();
  EXPECT_GT(space->total_bytes, 0u);
  // The three figures are nested: what the caller may use is at most what is free, and that is at
  // most the size of the disk. Equality is allowed.
  EXPECT_LE(space->total_free_bytes, space->total_bytes);
  EXPECT_LE(space->free_bytes_available, space->total_free_bytes);
  EXPECT_EQ(CodeOf(GetDiskFreeSpace(Home("none\\x"))), kErrorPathNotFound);
}

// Every drive of the machine is a local fixed disk and a share is remote;
// a text that is no root of either names no volume.
TEST_F(FsTest, DriveTypeTellsFixedDrivesFromSharesAndNonRoots) {
  // `sd` really exists inside the share, so its row fails because it is not a root and not because
  // it is missing.
  stdfs::create_directories(machine_.Root() / "shares" / "srv" / "drop" / "sd");
  struct Case {
    std::string root;
    std::uint32_t type;
  };
  const std::vector<Case> cases{
      {"C:\\", kDriveFixed},
      {"c:", kDriveFixed},
      {"C:/", kDriveFixed},
      {"\\\\?\\C:\\", kDriveFixed},
      {"\\\\srv\\drop\\", kDriveRemote},
      {"\\\\srv\\drop", kDriveRemote},
      {"\\\\srv\\drop\\sd", kDriveNoRootDir},
      {"\\\\srv\\", kDriveNoRootDir},
      {"\\\\srv\\none\\", kDriveNoRootDir},
      {"D:\\", kDriveNoRootDir},
      {"C:\\Users", kDriveNoRootDir},
      {"Users", kDriveNoRootDir},
      {"", kDriveNoRootDir},
  };
  // GetDriveType returns a plain type and no error, so a missing drive, a folder and an empty text
  // give the same kDriveNoRootDir.
  for (const auto& c : cases) EXPECT_EQ(GetDriveType(c.root), c.type) << c.root;
}

}  // namespace
}  // namespace platform::fs
