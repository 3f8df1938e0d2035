// Junctions and symbolic links: what Lstat, ReadDir and GetReparsePoint
// report, and that deleting a link never touches what it points to.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "platform/fs.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;
using sim::testutil::CodeOf;
using sim::testutil::TextOf;

// Makes links on a scratch machine and checks them through the attributes and sizes reported for
// Windows paths, the bytes of the reparse data, and the files left behind. Expected buffers are
// put together from Bytes and Wide and compared whole, while U16 and PrintName go through a
// returned buffer by its own offsets. The fixture's two seeded files serve as link targets, so
// finding their content unchanged shows that removing or replacing a link did not reach through
// it. The later tests turn to open handles, whose final path and rename follow the file itself and
// not the name it was opened by.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// UTF-16LE bytes of ASCII text.
std::vector<std::byte> Wide(std::string_view text) {
  std::vector<std::byte> out;
  // Low byte first, high byte zero, which is right for ASCII only. No NUL is added, so a caller
  // that needs one appends Bytes({0, 0}); "C:\t" gives 8 bytes.
  for (char c : text) {
    out.push_back(static_cast<std::byte>(c));
    out.push_back(std::byte{0});
  }
  return out;
}

// Reads a little-endian value, low byte first: the bytes 18, 0 give 18. The buffer must hold at
// least at + 2 bytes.
std::uint16_t U16(const std::vector<std::byte>& b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<int>(b[at]) | (std::to_integer<int>(b[at + 1]) << 8));
}

// The print name as a reader of the reparse data finds it through the offsets.
std::string PrintName(const std::vector<std::byte>& b, std::size_t path_buffer) {
  std::string out;
  // Both layouts keep the print name's offset at byte 12 and its length at byte 14. The offset
  // counts from the start of the names, not of the buffer, so the caller passes that start: 16 for
  // a junction, 20 for a symbolic link, whose 4-byte flags word comes in between.
  std::size_t offset = U16(b, 12), length = U16(b, 14);
  // Steps one UTF-16 unit at a time and keeps its low byte, so the result is right for ASCII names
  // only.
  for (std::size_t i = 0; i < length; i += 2) out.push_back(static_cast<char>(b[path_buffer + offset + i]));
  return out;
}

// Gives each test a fresh machine holding a folder with a nested file and a file in the root, and
// runs the test as an elevated account.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nested file keeps C:\t from being empty, so a delete that went through a junction would
    // show as lost content.
    machine_.WriteFile("C:\\t\\inner\\keep.txt", "keep");
    // Five bytes: the tests that expect a size of 5 through a link rely on this text.
    machine_.WriteFile("C:\\file.txt", "12345");
    // Links in the drive's root, as Windows lets an elevated administrator make them.
    auto info = platform::machine::Load(machine_.Root());
    // A fatal failure in SetUp keeps the test body from running, and info must hold a value before
    // the next line uses it.
    ASSERT_TRUE(info);
    machine_.RunAs(info->FindAccountByName("alice")->sid, true);
  }
  testing_support::ScratchMachine machine_;
};

// The target is written "c:\T" while the folder is named "t". CreateJunction stores the resolved
// host path, so the data read back carries the folder's own spelling.
TEST_F(LinksTest, JunctionIsAFolderReparsePointWithExactReparseData) {
  ASSERT_TRUE(CreateJunction("C:\\j", "c:\\T"));
  auto info = Lstat("C:\\j");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->attributes, kAttributeDirectory | kAttributeReparsePoint);
  // The directory attribute is set, yet IsDir is false for the link itself. Code that descends by
  // IsDir therefore does not walk into a junction.
  EXPECT_FALSE(info->IsDir());
  EXPECT_EQ(GetFileAttributes("C:\\j").value(), kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_TRUE(Stat("C:\\j").value().IsDir()) << "Stat follows the link";
  EXPECT_EQ(machine_.ReadFile("C:\\j\\inner\\keep.txt"), "keep");

  auto data = GetReparsePoint("C:\\j");
  ASSERT_TRUE(data) << data.error().Message();
  // Substitute "\??\C:\t" (16 bytes), print "C:\t" (8 bytes), each followed by a NUL.
  std::vector<std::byte> expected = Bytes({0x03, 0x00, 0x00, 0xA0,  // IO_REPARSE_TAG_MOUNT_POINT
                                           36, 0, 0, 0,             // ReparseDataLength, Reserved
                                           0, 0, 16, 0,             // SubstituteNameOffset, Length
                                           18, 0, 8, 0});           // PrintNameOffset, Length
  // The header's 36 is 8 bytes of offsets and lengths, plus 16 + 2 for the substitute name and its
  // NUL, plus 8 + 2 for the print name and its NUL. The print name starts at 18 because the first
  // NUL is counted.
  for (auto part : {Wide("\\??\\C:\\t"), Bytes({0, 0}), Wide("C:\\t"), Bytes({0, 0})}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(*data, expected);
  EXPECT_EQ(PrintName(*data, 16), "C:\\t");
}

TEST_F(LinksTest, SymbolicLinksToFilesCarryTheFlagsWord) {
  ASSERT_TRUE(CreateSymbolicLink("C:\\abs.lnk", "C:\\file.txt"));
  ASSERT_TRUE(CreateSymbolicLink("C:\\rel.lnk", "file.txt"));
  auto info = Lstat("C:\\abs.lnk");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attributes, kAttributeReparsePoint | kAttributeArchive);
  // A relative target is stored as relative text and followed from the link's own folder, here the
  // root, so Stat reaches the five-byte file.
  EXPECT_EQ(Stat("C:\\rel.lnk").value().size, 5u);

  auto abs = GetReparsePoint("C:\\abs.lnk");
  ASSERT_TRUE(abs) << abs.error().Message();
  std::vector<std::byte> expected = Bytes({0x0C, 0x00, 0x00, 0xA0,  // IO_REPARSE_TAG_SYMLINK
                                           12 + 30 + 22, 0, 0, 0,   // ReparseDataLength, Reserved
                                           0, 0, 30, 0, 30, 0, 22, 0,
                                           0, 0, 0, 0});            // Flags: absolute
  for (auto part : {Wide("\\??\\C:\\file.txt"), Wide("C:\\file.txt")}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(*abs, expected);

  auto rel = GetReparsePoint("C:\\rel.lnk");
  ASSERT_TRUE(rel);
  EXPECT_EQ(std::to_integer<int>((*rel)[16]), 1) << "SYMLINK_FLAG_RELATIVE";
  EXPECT_EQ(PrintName(*rel, 20), "file.txt");

  // The first two paths exist but are not links, so they fail on the reparse query itself. The
  // missing one fails earlier, when the entry is looked up.
  EXPECT_EQ(CodeOf(GetReparsePoint("C:\\file.txt")), kErrorNotAReparsePoint);
  EXPECT_EQ(CodeOf(GetReparsePoint("C:\\t")), kErrorNotAReparsePoint);
  EXPECT_EQ(CodeOf(GetReparsePoint("C:\\none")), kErrorFileNotFound);
}

TEST_F(LinksTest, ReadDirReportsLinksWithoutFollowingThem) {
  ASSERT_TRUE(MkdirAll("C:\\dir"));
  ASSERT_TRUE(CreateJunction("C:\\dir\\j", "C:\\t"));
  ASSERT_TRUE(CreateSymbolicLink("C:\\dir\\s", "C:\\file.txt"));
  auto entries = ReadDir("C:\\dir");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "j");
  EXPECT_EQ((*entries)[0].attributes, kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_EQ((*entries)[1].name, "s");
  EXPECT_EQ((*entries)[1].attributes, kAttributeReparsePoint | kAttributeArchive);
  // The target holds five bytes; a size of 0 shows that the listing describes the link and not the
  // file behind it.
  EXPECT_EQ((*entries)[1].size, 0u);
}

TEST_F(LinksTest, RemovingLinksLeavesTheirTargetsAlone) {
  ASSERT_TRUE(MkdirAll("C:\\tree\\sub"));
  // The links sit at two depths, so the recursive delete meets one inside a subfolder and one
  // directly in the tree's top folder.
  ASSERT_TRUE(CreateJunction("C:\\tree\\sub\\j", "C:\\t"));
  ASSERT_TRUE(CreateSymbolicLink("C:\\tree\\s", "C:\\file.txt"));
  ASSERT_TRUE(RemoveAll("C:\\tree"));
  EXPECT_FALSE(stdfs::exists(machine_.Host("C:\\tree")));
  EXPECT_EQ(machine_.ReadFile("C:\\t\\inner\\keep.txt"), "keep");
  EXPECT_EQ(machine_.ReadFile("C:\\file.txt"), "12345");

  // Both ways of deleting are tried on the link itself. The second CreateJunction also proves that
  // the first delete freed the name, since a taken name fails with kErrorAlreadyExists.
  ASSERT_TRUE(CreateJunction("C:\\j", "C:\\t"));
  ASSERT_TRUE(RemoveAll("C:\\j"));
  ASSERT_TRUE(CreateJunction("C:\\j", "C:\\t"));
  ASSERT_TRUE(Remove("C:\\j"));
  EXPECT_EQ(machine_.ReadFile("C:\\t\\inner\\keep.txt"), "keep");
}

TEST_F(LinksTest, JunctionStaysAJunctionWhenItsTargetIsGone) {
  // C:\later is never made. The stored host link ends in '/', which ClassifyLink checks before it
  // looks at the target, so the kind does not depend on the target being there.
  ASSERT_TRUE(CreateJunction("C:\\j", "C:\\later"));
  EXPECT_EQ(GetFileAttributes("C:\\j").value(), kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_EQ(CodeOf(Stat("C:\\j")), kErrorFileNotFound);
  auto data = GetReparsePoint("C:\\j");
  ASSERT_TRUE(data);
  EXPECT_EQ(PrintName(*data, 16), "C:\\later");
  EXPECT_EQ(CodeOf(CreateJunction("C:\\j", "C:\\t")), kErrorAlreadyExists);
  // A missing parent folder is reported as a path not found, unlike the missing target above,
  // which gives file not found.
  EXPECT_EQ(CodeOf(CreateJunction("C:\\no\\j", "C:\\t")), kErrorPathNotFound);
}

TEST_F(LinksTest, FinalPathOfAnOpenFileIsWhereItReallyIsWithLinksResolved) {
  ASSERT_TRUE(CreateJunction("C:\\j", "C:\\t"));
  ASSERT_TRUE(CreateSymbolicLink("C:\\abs.lnk", "C:\\file.txt"));
  struct Case {
    const char* opened;
    const char* final_path;
  };
  const Case cases[] = {
      {"c:\\T\\INNER\\KEEP.TXT", "\\\\?\\C:\\t\\inner\\keep.txt"},
      {"C:\\j\\inner\\keep.txt", "\\\\?\\C:\\t\\inner\\keep.txt"},
      {"C:\\abs.lnk", "\\\\?\\C:\\file.txt"},
      {"C:\\", "\\\\?\\C:\\"},
  };
  // Whatever spelling or link was used to open it, the result has the names as stored on disk
  // behind a "\\?\" prefix. The drive's root keeps its closing backslash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    auto file = OpenFile(c.opened, kRead);
    ASSERT_TRUE(file) << file.error().Message();
    auto final_path = GetFinalPathNameByHandle(*file);
    ASSERT_TRUE(final_path) << final_path.error().Message();
    EXPECT_EQ(*final_path, c.final_path);
  }

  // A file created through a junction, then moved while open: the handle
  // follows the file, not the name it was opened with.
  auto created = OpenFile("C:\\j\\new.txt", kWrite | kCreate | kExclusive);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(GetFinalPathNameByHandle(*created).value(), "\\\\?\\C:\\t\\new.txt");
  ASSERT_TRUE(Rename("C:\\t\\new.txt", "C:\\t\\inner\\moved.txt"));
  EXPECT_EQ(GetFinalPathNameByHandle(*created).value(), "\\\\?\\C:\\t\\inner\\moved.txt");
  ASSERT_TRUE(created->Close());
  EXPECT_EQ(CodeOf(GetFinalPathNameByHandle(*created)), kErrorInvalidHandle);
}

TEST_F(LinksTest, RenameByHandleStaysInTheFolderTheFileIsInWhereverItsPathLeadsNow) {
  ASSERT_TRUE(MkdirAll("C:\\drop"));
  ASSERT_TRUE(MkdirAll("C:\\secret"));
  machine_.WriteFile("C:\\secret\\report.txt", "alice's");
  auto temp = OpenFile("C:\\drop\\~report.tmp", kWrite | kCreate | kExclusive);
  ASSERT_TRUE(temp) << temp.error().Message();
  ASSERT_TRUE(temp->Write("bob's"));
  // The folder moves away and its path becomes a junction elsewhere.
  ASSERT_TRUE(Rename("C:\\drop", "C:\\drop-old"));
  ASSERT_TRUE(CreateJunction("C:\\drop", "C:\\secret"));

  // The new name is taken in the folder where the open file now lies, C:\drop-old. Going by the
  // old path C:\drop would pass through the junction and replace the report in C:\secret.
  ASSERT_TRUE(RenameByHandle(*temp, "report.txt"));
  ASSERT_TRUE(temp->Close());
  EXPECT_EQ(machine_.ReadFile("C:\\secret\\report.txt"), "alice's");
  EXPECT_EQ(machine_.ReadFile("C:\\drop-old\\report.txt"), "bob's");
  EXPECT_FALSE(stdfs::exists(machine_.Host("C:\\drop-old\\~report.tmp")));
}

TEST_F(LinksTest, RenameByHandleReplacesOnlyWhatARenameMayReplace) {
  ASSERT_TRUE(MkdirAll("C:\\out\\folder"));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* new_name;
    std::optional<std::uint32_t> code;  // nullopt: renamed
    const char* entry;                  // the entry that holds "new" afterwards, when renamed
  };
  // Declared outside the loop so that the exclusive handle stays open while its case runs; closing
  // it would let the rename succeed.
  std::optional<File> held;
  const std::vector<Case> cases = {
      {"new name", [] {}, "fresh.txt", std::nullopt, "C:\\out\\fresh.txt"},
      {"existing file in another letter case", [&] { machine_.WriteFile("C:\\out\\Old.txt", "old"); }, "OLD.TXT",
       std::nullopt, "C:\\out\\Old.txt"},
      {"read-only file", [&] {
         machine_.WriteFile("C:\\out\\ro.txt", "old");
         // ASSERT_TRUE returns from this lambda only: a failure is recorded, but the case still
         // goes on to its rename.
         ASSERT_TRUE(SetFileAttributes("C:\\out\\ro.txt", kAttributeReadOnly));
       },
       "ro.txt", kErrorAccessDenied, nullptr},
      {"folder", [] {}, "folder", kErrorAccessDenied, nullptr},
      {"junction", [] { ASSERT_TRUE(CreateJunction("C:\\out\\j", "C:\\t")); }, "j", kErrorAccessDenied, nullptr},
      {"file held by another", [&] {
         machine_.WriteFile("C:\\out\\held.txt", "old");
         held = HoldExclusive("C:\\out\\held.txt").value();
       },
       "held.txt", kErrorSharingViolation, nullptr},
      {"a path, not a name", [] {}, "..\\t\\x.txt", kErrorInvalidName, nullptr},
      {"parent", [] {}, "..", kErrorInvalidName, nullptr},
      {"refused character", [] {}, "a?.txt", kErrorInvalidName, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto temp = OpenFile("C:\\out\\~new.tmp", kWrite | kCreate | kExclusive);
    ASSERT_TRUE(temp) << temp.error().Message();
    ASSERT_TRUE(temp->Write("new"));
    auto renamed = RenameByHandle(*temp, c.new_name);
    EXPECT_EQ(CodeOf(renamed), c.code) << TextOf(renamed);
    if (!c.code) {
      EXPECT_EQ(machine_.ReadFile(c.entry), "new");
    }
    // A refused rename leaves ~new.tmp in place, and the next case creates that name exclusively,
    // so it is removed below. After a successful rename there is nothing to remove, hence the
    // ignored result.
    ASSERT_TRUE(temp->Close());
    EXPECT_EQ(CodeOf(RenameByHandle(*temp, "x.txt")), kErrorInvalidHandle);
    (void)Remove("C:\\out\\~new.tmp");
  }
  EXPECT_EQ(machine_.ReadFile("C:\\out\\held.txt"), "old");
  EXPECT_EQ(machine_.ReadFile("C:\\t\\inner\\keep.txt"), "keep");
  std::vector<std::string> names;
  auto entries = ReadDir("C:\\out");
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) names.push_back(e.name);
  // The cases share one folder, so this list covers what they all leave. "Old.txt" keeps its
  // spelling although the rename asked for "OLD.TXT", and it comes first because capitals sort
  // before small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"Old.txt", "folder", "fresh.txt", "held.txt", "j", "ro.txt"}))
      << "one entry per name, no temporary file left";
}

TEST_F(LinksTest, RelativeLinkClimbingOutOfTheMachineIsStoredByItsFullPath) {
  // The target climbs, so CreateSymbolicLink joins it to the link's folder, giving
  // "C:\..\..[...]\file.txt", and resolves that. Climbing stops at the drive's root, which leaves
  // C:\file.txt, and its absolute host path becomes the link's text.
  ASSERT_TRUE(CreateSymbolicLink("C:\\up.lnk", "..\\..\\..\\..\\..\\..\\..\\..\\file.txt"));
  auto target = stdfs::read_symlink(machine_.Host("C:\\up.lnk"));
  EXPECT_EQ(target, machine_.Host("C:\\file.txt"));
  EXPECT_EQ(Stat("C:\\up.lnk").value().size, 5u);
}

}  // namespace
}  // namespace platform::fs
