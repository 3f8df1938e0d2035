// Capturing shortcut files from folders on a simulated machine and writing
// them back, with links planted where users can plant them.
#include "pkg/windowsshortcut/windowsshortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/path/files/files.h"
#include "pkg/testhold/testhold.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "simcontrol/shelllink.h"
#include "testing/scratch_machine.h"
#include "testing/tool_result.h"

namespace windowsshortcut {
namespace {

using localpath::LPath;
using localpath::NewFromAbsolute;
namespace fs = platform::fs;
namespace stdfs = std::filesystem;

constexpr const char* kDesktop = "C:\\Users\\alice\\Desktop";
constexpr const char* kApp = "C:\\Program Files\\Zarvo\\Data\\Current\\Zarvo.exe";

// Tests plant shortcuts, links and junctions on a simulated machine with two users, then run the
// scan, write and remove functions as SYSTEM. That account could read and write behind a planted
// link, so a refusal comes from the code's own link checks and not from missing rights. Log lines
// are captured for the tests that check what was passed over.
class WindowsShortcutTest : public ::testing::Test {
 protected:
  // The updater writes shortcuts as SYSTEM.
  WindowsShortcutTest() { machine_.RunAs(platform::machine::kSystemSid, true); }
  // Writes a shortcut to `target` at `path`; returns its bytes.
  std::string Shortcut(const std::string& path, const std::string& target) const {
    // The path doubles as the description, so shortcuts to the same target still differ in their
    // bytes and a test can tell which file was read.
    auto written = platform::shelllink::WriteShortcut(path, {.target = target, .description = path});
    EXPECT_TRUE(written) << written.error().Message();
    return machine_.ReadFile(path);
  }

  // The name is captured by value because the predicate outlives this call.
  static TargetPredicate BaseIs(std::string name) {
    return [name](const LPath& target) { return target.Base() == name; };
  }

  // The names in a host folder of the machine.
  std::vector<std::string> Names(std::string_view windows_folder) const {
    std::vector<std::string> names;
    // Listing the host folder directly shows leftovers without relying on the file layer under
    // test; the order of directory_iterator is unspecified, hence the sort.
    for (const auto& e : stdfs::directory_iterator(machine_.Host(windows_folder))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  testing_support::CapturedLog log_;
};

TEST_F(WindowsShortcutTest, FolderScanKeepsLnkFilesWhoseTargetPassesInListingOrder) {
  const std::string d = kDesktop;
  const std::string app = Shortcut(d + "\\App.lnk", kApp);
  // A bare ".lnk" is exactly four characters, the shortest name the scan accepts.
  const std::string dot = Shortcut(d + "\\.lnk", kApp);
  Shortcut(d + "\\Other.lnk", "C:\\Windows\\notepad.exe");
  // Neither this name nor the next ends in lower-case ".lnk", so the scan drops both before
  // opening them and logs nothing.
  Shortcut(d + "\\Upper.LNK", kApp);
  Shortcut(d + "\\App.lnk.txt", kApp);
  machine_.WriteFile(d + "\\Broken.lnk", "not a shortcut");
  // A folder can carry a shortcut's name; the scan has to refuse it by its type.
  ASSERT_TRUE(fs::Mkdir(d + "\\Folder.lnk"));
  // The attribute is set after the shortcut is written and shows up as mode 0444 below.
  ASSERT_TRUE(fs::SetFileAttributes(d + "\\App.lnk", fs::kAttributeReadOnly));

  auto found = ShortCutsFromFolderMatching(NewFromAbsolute(kDesktop), BaseIs("Zarvo.exe"));
  ASSERT_TRUE(found) << found.error().Message();
  // Seven entries are in the folder: two have the wrong ending, one is damaged, one is a folder
  // and one has another target, which leaves two.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].file_path.String(), d + "\\.lnk");
  EXPECT_EQ((*found)[0].data, dot);
  EXPECT_EQ((*found)[0].mode, 0666u);
  EXPECT_EQ((*found)[1].file_path.String(), d + "\\App.lnk");
  EXPECT_EQ((*found)[1].target_path.String(), kApp);
  EXPECT_EQ((*found)[1].data, app);
  EXPECT_EQ((*found)[1].mode, 0444u) << "read-only";
  // Only the damaged file and the folder are logged. Other.lnk was read without trouble and merely
  // turned down by the predicate, which leaves no line.
  EXPECT_EQ(log_.Lines(), nlohmann::ordered_json({
                              "shortcut: unable to load Broken.lnk The data is invalid. "
                              "(14 bytes are too few for a shortcut header)",
                              "shortcut: unable to load Folder.lnk is a link or a folder: refused",
                          }));
}

TEST_F(WindowsShortcutTest, FolderScanPassesOverLinksAndFailsForALinkedFolder) {
  const std::string d = kDesktop;
  Shortcut("C:\\Users\\bob\\Desktop\\Bob.lnk", kApp);
  // The linked shortcut's target would satisfy the predicate, so only the link check can keep it
  // out of the result.
  ASSERT_TRUE(fs::CreateSymbolicLink(d + "\\Planted.lnk", "C:\\Users\\bob\\Desktop\\Bob.lnk"));
  auto found = ShortCutsFromFolderMatching(NewFromAbsolute(kDesktop), BaseIs("Zarvo.exe"));
  // A link among the entries is passed over and the scan succeeds; a link on the way to the
  // folder, as tried below, fails the whole scan.
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(found->empty());

  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\alice\\Elsewhere", "C:\\Users\\bob\\Desktop"));
  auto linked = ShortCutsFromFolderMatching(NewFromAbsolute("C:\\Users\\alice\\Elsewhere"), BaseIs("Zarvo.exe"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Message(), "ShortCutsFromFolderMatching: C:\\Users\\alice\\Elsewhere is a link: refused");
  // Here the link lies above the scanned folder, which is itself a real one, so the check of the
  // parent folders has to catch it.
  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\alice\\Up", "C:\\Users\\bob"));
  EXPECT_FALSE(ShortCutsFromFolderMatching(NewFromAbsolute("C:\\Users\\alice\\Up\\Desktop"), BaseIs("Zarvo.exe")));

  auto missing = ShortCutsFromFolderMatching(NewFromAbsolute("C:\\Users\\alice\\None"), BaseIs("Zarvo.exe"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("ShortCutsFromFolderMatching: ")) << missing.error().Message();
  // Wrapping the error adds the prefix but keeps the code, so callers can still recognise a
  // missing folder.
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
}

TEST_F(WindowsShortcutTest, ScanOfManyFoldersAppendsInFolderOrderAndSkipsFailures) {
  Shortcut("C:\\Users\\bob\\Desktop\\B.lnk", kApp);
  Shortcut("C:\\Users\\alice\\Desktop\\A.lnk", kApp);
  // Bob's folder comes first, so the expected order B, A can only come from the folder list and
  // not from sorting. The missing folder in the middle shows that the scan carries on after a
  // failure.
  const std::vector<LPath> folders = {NewFromAbsolute("C:\\Users\\bob\\Desktop"), NewFromAbsolute("C:\\None"),
                                      NewFromAbsolute(kDesktop)};
  auto found = ShortCutsFromFoldersMatching(folders, BaseIs("Zarvo.exe"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file_path.Base(), "B.lnk");
  EXPECT_EQ(found[1].file_path.Base(), "A.lnk");
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_TRUE(log_.Lines()[0].get<std::string>().starts_with("ShortCutsFromFolderMatching: ")) << log_.Lines();
}

TEST_F(WindowsShortcutTest, StringShowsPathsLengthAndMode) {
  const DesktopShortcut shortcut{NewFromAbsolute("C:\\a\\A.lnk"), NewFromAbsolute(kApp), "12345", 0444};
  // Mode is printed in decimal: octal 0444 is 4*64 + 4*8 + 4 = 292.
  EXPECT_EQ(shortcut.String(),
            R"j({"FilePath":"C:/a/A.lnk","TargetPath":"C:/Program Files/Zarvo/Data/Current/Zarvo.exe",)j"
            R"j("Data(len)":5,"Mode":292})j");
}

TEST_F(WindowsShortcutTest, WriteToCreatesFoldersAndReplacesThroughATemporaryFile) {
  // WriteTo uses only the bytes and the mode; the record's own file_path plays no part, so the
  // writes below go to other places.
  const DesktopShortcut shortcut{NewFromAbsolute("C:\\x.lnk"), NewFromAbsolute(kApp), "new bytes", 0666};
  const std::string folder = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Zarvo\\Sub";
  ASSERT_TRUE(shortcut.WriteTo(NewFromAbsolute(folder + "\\Zarvo.lnk")));
  EXPECT_EQ(machine_.ReadFile(folder + "\\Zarvo.lnk"), "new bytes");

  machine_.WriteFile(std::string(kDesktop) + "\\Zarvo.lnk", "old bytes");
  ASSERT_TRUE(shortcut.WriteTo(NewFromAbsolute(std::string(kDesktop) + "\\Zarvo.lnk")));
  EXPECT_EQ(machine_.ReadFile(std::string(kDesktop) + "\\Zarvo.lnk"), "new bytes");
  // The temporary file is made in this same folder, so one left behind would show up in the list.
  EXPECT_EQ(Names(kDesktop), std::vector<std::string>({"Zarvo.lnk"})) << "no temporary file left";
}

TEST_F(WindowsShortcutTest, WriteToKeepsTheReadOnlyAttribute) {
  const std::string d = kDesktop;
  // Mode 0444 lacks the owner-write bit, which becomes the read-only attribute. It is set on the
  // temporary file before the rename, so the shortcut never appears under its final name without
  // it.
  const DesktopShortcut read_only{NewFromAbsolute("C:\\x.lnk"), NewFromAbsolute(kApp), "bytes", 0444};
  ASSERT_TRUE(read_only.WriteTo(NewFromAbsolute(d + "\\New.lnk")));
  auto attributes = fs::GetFileAttributes(d + "\\New.lnk");
  ASSERT_TRUE(attributes);
  EXPECT_NE(*attributes & fs::kAttributeReadOnly, 0u);

  // The second write gets as far as the rename, which fails on the read-only file. The old bytes
  // stay and the temporary file is removed, as the list of names confirms.
  auto again = read_only.WriteTo(NewFromAbsolute(d + "\\New.lnk"));
  ASSERT_FALSE(again) << "a read-only file is not replaced";
  EXPECT_EQ(again.error().Code(), platform::kErrorAccessDenied);
  EXPECT_EQ(machine_.ReadFile(d + "\\New.lnk"), "bytes");
  EXPECT_EQ(Names(kDesktop), std::vector<std::string>({"New.lnk"}));
}

TEST_F(WindowsShortcutTest, WriteAndRemoveRefuseLinksAtTheFileOrAbove) {
  machine_.WriteFile("C:\\Secret\\Zarvo.lnk", "secret");
  ASSERT_TRUE(fs::CreateSymbolicLink(std::string(kDesktop) + "\\Zarvo.lnk", "C:\\Secret\\Zarvo.lnk"));
  // The real desktop has to go first, because a junction cannot be created under a name already in
  // use.
  ASSERT_TRUE(fs::RemoveAll("C:\\Users\\bob\\Desktop"));
  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\bob\\Desktop", "C:\\Secret"));
  const DesktopShortcut shortcut{NewFromAbsolute("C:\\x.lnk"), NewFromAbsolute(kApp), "planted", 0666};
  // The third path has a missing parent folder. Links have to be refused before parents are
  // created, or "New" would appear inside C:\Secret, which the list of names below would reveal.
  const std::string paths[] = {
      std::string(kDesktop) + "\\Zarvo.lnk",      // a symbolic link to a file outside
      "C:\\Users\\bob\\Desktop\\Zarvo.lnk",       // a file in a junction to a folder outside
      "C:\\Users\\bob\\Desktop\\New\\Zarvo.lnk",  // a folder to be made below it
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto written = shortcut.WriteTo(NewFromAbsolute(path));
    ASSERT_FALSE(written);
    // The shared words match both refusals: the one for the file itself and the one for a folder
    // above it.
    EXPECT_NE(written.error().Message().find("is a link"), std::string::npos) << written.error().Message();
    EXPECT_FALSE(RemoveShortcut(NewFromAbsolute(path)));
  }
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\Zarvo.lnk"), "secret");
  EXPECT_EQ(Names("C:\\Secret"), std::vector<std::string>({"Zarvo.lnk"}));
  // Lstat looks at the link itself; a call that follows links would report the secret file and
  // hide whether the link survived.
  auto link = fs::Lstat(std::string(kDesktop) + "\\Zarvo.lnk");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->IsReparsePoint()) << "the planted link itself is left";
}

// The desktop swapped for a junction while the shortcut is being written:
// the write goes on in the folder it opened, and nothing lands behind the
// junction.
TEST_F(WindowsShortcutTest, FolderSwappedForAJunctionWhileWritingGetsNothingBehindIt) {
  machine_.WriteFile("C:\\Secret\\keep.txt", "secret");
  const std::string moved = std::string(kDesktop) + ".moved";
  // The hook runs after WriteTo has checked the path and opened the folder, but before the
  // temporary file is created. A swap at that moment gets past the path check, so only working
  // relative to the open handle keeps the write out of C:\Secret.
  testhold::SetHook([&](std::string_view point, std::string_view) {
    if (point != testhold::kWriting) return;
    ASSERT_TRUE(fs::Rename(kDesktop, moved));
    ASSERT_TRUE(fs::CreateJunction(kDesktop, "C:\\Secret"));
  });
  const DesktopShortcut shortcut{NewFromAbsolute("C:\\x.lnk"), NewFromAbsolute(kApp), "new bytes", 0666};
  auto written = shortcut.WriteTo(NewFromAbsolute(std::string(kDesktop) + "\\Zarvo.lnk"));
  // The hook refers to locals of this test, so it is cleared before anything can leave the
  // function.
  testhold::SetHook({});

  EXPECT_TRUE(written) << written.error().Message();
  EXPECT_EQ(Names("C:\\Secret"), std::vector<std::string>({"keep.txt"}));
  // The open handle follows the folder through its rename, so the shortcut ends up under the moved
  // name.
  EXPECT_EQ(Names(moved), std::vector<std::string>({"Zarvo.lnk"}));
}

TEST_F(WindowsShortcutTest, RemoveShortcutDeletesAPlainFile) {
  const std::string path = std::string(kDesktop) + "\\Old.lnk";
  machine_.WriteFile(path, "x");
  // Read-only does not protect a file from removal here, although it does stop WriteTo from
  // replacing one.
  ASSERT_TRUE(fs::SetFileAttributes(path, fs::kAttributeReadOnly));
  ASSERT_TRUE(RemoveShortcut(NewFromAbsolute(path)));
  auto again = RemoveShortcut(NewFromAbsolute(path));
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsNotExist(again.error()));
}

}  // namespace
}  // namespace windowsshortcut
