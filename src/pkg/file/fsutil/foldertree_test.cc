// Folder trees worked on by handle, on a scratch machine where a standard
// user owns, re-grants, holds and links things inside the tree an elevated
// run works on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pkg/file/fsutil/foldertree.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;
namespace sec = platform::security;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class FolderTreeTest : public ::testing::Test {
 protected:
  // Done here and not in a constructor, because ASSERT_TRUE needs a function that returns void.
  // C:\Secret is where the tests' junctions lead, so keep.txt must come through every test
  // unchanged.
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    machine_.WriteFile("C:\\Secret\\keep.txt", "secret");
  }

  bool Exists(std::string_view path) const { return std::filesystem::exists(machine_.Host(path)); }
  // Alice is the scratch machine's administrator and bob a standard user. Tests mostly set up
  // entries as bob, then switch to her for the call under test.
  void Elevated() const { machine_.RunAs(alice_, true); }
  void Bob() const { machine_.RunAs(bob_, false); }
  // A function that returns a value cannot use ASSERT_TRUE, so a failed open is recorded as a test
  // failure and an empty Folder is handed back.
  fs::Folder Open(std::string_view path) const {
    auto folder = fs::Folder::Open(path);
    EXPECT_TRUE(folder) << folder.error().Message();
    return folder ? std::move(*folder) : fs::Folder();
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}}};
  std::string alice_;
  std::string bob_;
};

// Keeps the order of the entries, which tests compare with ElementsAre.
std::vector<std::string> Paths(const std::vector<LeftBehind>& entries) {
  std::vector<std::string> paths;
  for (const LeftBehind& entry : entries) paths.push_back(entry.path);
  return paths;
}

TEST_F(FolderTreeTest, TreeUsersCouldChangeIsTakenFromThemWhileLinksGoAsLinksAndWhatCannotBeOpenedIsReported) {
  // A tree every user may change, as the install's Data folder.
  machine_.WriteFile("C:\\Tree\\held.bin", "in use");
  // A protected list that gives Administrators and Users full access, passed on to files and
  // folders below. This lets bob make his entries in the tree.
  ASSERT_TRUE(sec::SetFileSecurity(machine_.Root(), "C:\\Tree", "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)"));
  Bob();
  ASSERT_TRUE(fs::MkdirAll("C:\\Tree\\mine\\deep"));
  ASSERT_TRUE(fs::OpenFile("C:\\Tree\\mine\\deep\\note.txt", fs::kCreate | fs::kWrite));
  // His folder: his alone to change.
  ASSERT_TRUE(sec::SetNamedSecurityInfo("C:\\Tree\\mine", sec::kDaclSecurityInformation,
                                        sec::AllowOnly("", {sec::kSidAdministrators}, {bob_}, true)));
  ASSERT_TRUE(fs::Mkdir("C:\\Tree\\shut"));
  // The deny entry for Administrators comes before bob's allow entry, so the elevated run cannot
  // open this folder. It has to be reported with access denied and not entered.
  ASSERT_TRUE(sec::SetFileSecurity(machine_.Root(), "C:\\Tree\\shut", "D:P(D;OICI;FA;;;BA)(A;OICI;FA;;;" + bob_ + ")"));
  ASSERT_TRUE(fs::CreateJunction("C:\\Tree\\door", "C:\\Secret"));
  // The file stays in use for as long as `hold` lives, which must include the call to
  // RestrictToAdministrators.
  auto hold = fs::HoldExclusive("C:\\Tree\\held.bin");
  ASSERT_TRUE(hold) << hold.error().Message();

  Elevated();
  auto missed = RestrictToAdministrators(Open("C:\\Tree"));
  ASSERT_TRUE(missed) << missed.error().Message();
  // Only the file in use and the shut folder are reported. The junction is not, because it was
  // removed as a link, and C:\Secret behind it is left alone.
  EXPECT_THAT(Paths(*missed), ElementsAre("C:\\Tree\\held.bin", "C:\\Tree\\shut"));
  EXPECT_EQ((*missed)[0].why.Code(), platform::kErrorSharingViolation);
  EXPECT_FALSE((*missed)[0].folder);
  EXPECT_EQ((*missed)[1].why.Code(), platform::kErrorAccessDenied);
  EXPECT_TRUE((*missed)[1].folder);
  EXPECT_FALSE(Exists("C:\\Tree\\door"));
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\keep.txt"), "secret");

  // One path for each level down to the file. Bob made all but the top one, so the owner check
  // shows that ownership really moved.
  for (const char* path : {"C:\\Tree", "C:\\Tree\\mine", "C:\\Tree\\mine\\deep", "C:\\Tree\\mine\\deep\\note.txt"}) {
    auto record = sec::GetNamedSecurityInfo(path);
    ASSERT_TRUE(record) << path;
    EXPECT_EQ(record->owner, sec::kSidAdministrators) << path;
    // Protected, so that entries from a folder above cannot come back in by inheritance.
    EXPECT_TRUE(record->dacl_protected) << path;
    EXPECT_THAT(sec::AllowedSids(*record, sec::kFileAllAccess),
                UnorderedElementsAre(sec::kSidLocalSystem, sec::kSidAdministrators))
        << path;
  }
  // Back as bob, adding, renaming, linking and re-granting must each fail. An owner can normally
  // rewrite an entry's permissions, so the last of these depends on the change of owner and not
  // just on the new access list.
  Bob();
  EXPECT_FALSE(fs::OpenFile("C:\\Tree\\mine\\deep\\new.txt", fs::kCreate | fs::kWrite));
  EXPECT_FALSE(fs::Rename("C:\\Tree\\mine\\deep\\note.txt", "C:\\Tree\\mine\\deep\\moved.txt"));
  EXPECT_FALSE(fs::CreateJunction("C:\\Tree\\mine\\door", "C:\\Secret"));
  EXPECT_FALSE(sec::SetNamedSecurityInfo("C:\\Tree\\mine", sec::kDaclSecurityInformation,
                                         sec::AllowOnly("", {}, {bob_}, true)));
}

TEST_F(FolderTreeTest, NotElevatedCallerRestrictsNothing) {
  machine_.WriteFile("C:\\Tree\\a.txt", "a");
  Bob();
  // Bob can open the folder but not give it a new owner. Since the top folder itself refuses, the
  // call fails as a whole instead of returning a list of entries.
  auto missed = RestrictToAdministrators(Open("C:\\Tree"));
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().Code(), platform::kErrorAccessDenied);
}

TEST_F(FolderTreeTest, WhatCanGoGoesAndWhatStaysComesEachBeforeTheFolderHoldingIt) {
  machine_.WriteFile("C:\\Old\\a.txt", "a");
  machine_.WriteFile("C:\\Old\\keep.exe", "running");
  machine_.WriteFile("C:\\Old\\sub\\b.txt", "b");
  machine_.WriteFile("C:\\Old\\sub\\held.bin", "in use");
  ASSERT_TRUE(fs::CreateJunction("C:\\Old\\sub\\door", "C:\\Secret"));
  auto hold = fs::HoldExclusive("C:\\Old\\sub\\held.bin");
  ASSERT_TRUE(hold) << hold.error().Message();
  // Moved into an optional so that the test can let go of the file halfway through with reset().
  std::optional<fs::File> held(std::move(*hold));

  Elevated();
  // The entry to remove is named within its open parent, so deleting C:\Old takes a handle to the
  // drive's root.
  const fs::Folder drive = Open("C:\\");
  const auto left =
      RemoveTreeGoingOn(drive, "Old", [](std::string_view path) { return path == "C:\\Old\\keep.exe"; });
  // Each folder follows what keeps it from being empty: held.bin before sub, and both keep.exe and
  // sub before Old. Deleted entries, the junction among them, do not appear.
  EXPECT_THAT(Paths(left), ElementsAre("C:\\Old\\keep.exe", "C:\\Old\\sub\\held.bin", "C:\\Old\\sub", "C:\\Old"));
  // Ends the test on a wrong count, since the indexes below would otherwise run past the end.
  ASSERT_EQ(left.size(), 4u);
  EXPECT_THAT(left[0].why.Message(), HasSubstr("kept in place"));
  EXPECT_EQ(left[1].why.Code(), platform::kErrorSharingViolation);
  EXPECT_EQ(left[2].why.Code(), platform::kErrorDirNotEmpty);
  EXPECT_TRUE(left[2].folder);
  for (const char* gone : {"C:\\Old\\a.txt", "C:\\Old\\sub\\b.txt", "C:\\Old\\sub\\door"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\keep.txt"), "secret");

  held.reset();
  // The file is released and no keep function is given, so this second pass takes the whole tree,
  // keep.exe included.
  EXPECT_THAT(RemoveTreeGoingOn(drive, "Old"), IsEmpty());
  EXPECT_FALSE(Exists("C:\\Old"));
  EXPECT_THAT(RemoveTreeGoingOn(drive, "Old"), IsEmpty()) << "a missing entry leaves nothing";

  machine_.WriteFile("C:\\Old\\c.txt", "c");
  EXPECT_THAT(RemoveContentsGoingOn(Open("C:\\Old")), IsEmpty());
  EXPECT_TRUE(Exists("C:\\Old")) << "the folder itself stays";
  EXPECT_FALSE(Exists("C:\\Old\\c.txt"));
}

TEST_F(FolderTreeTest, PathIsReplaceableWhereAUserOwnsOrMayChangeAFolderOnItsWay) {
  // The files named x are there only so that the folders above them exist.
  machine_.WriteFile("C:\\Program Files\\Brand\\Update\\x", "");
  machine_.WriteFile("C:\\Users\\bob\\Downloads\\Update\\x", "");
  machine_.WriteFile("C:\\Users\\Public\\Brand\\Update\\x", "");
  Bob();
  // Made by bob in the drive's root, so C:\Made belongs to him.
  ASSERT_TRUE(fs::MkdirAll("C:\\Made\\Update"));
  ASSERT_TRUE(fs::CreateJunction("C:\\Linked", "C:\\Program Files\\Brand"));
  Elevated();
  struct Case {
    const char* path;
    std::string refusal;  // empty: no user can replace it
  };
  // The refusal names the first failing folder from the root down: C:\Users\bob, not Downloads
  // below it. C:\Users\Public fails on its permissions instead, as the Users group (S-1-5-32-545)
  // may change it.
  for (const Case& c : {
           Case{"C:\\Program Files\\Brand\\Update", ""},
           Case{"C:\\Program Files\\Brand", ""},
           Case{"C:\\Users\\bob\\Downloads\\Update", "C:\\Users\\bob is owned by " + bob_},
           Case{"C:\\Users\\Public\\Brand\\Update", "C:\\Users\\Public can be changed by S-1-5-32-545"},
           Case{"C:\\Made\\Update", "C:\\Made is owned by " + bob_},
       }) {
    auto checked = CheckNoUserCanReplace(localpath::NewFromAbsolute(c.path));
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.path << ": " << checked.error().Message();
    } else {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error().Message(), c.refusal);
    }
  }
  // The junction leads to a folder whose own path passed above, so only the link on the way can be
  // the reason for the refusal.
  auto linked = CheckNoUserCanReplace(localpath::NewFromAbsolute("C:\\Linked\\Update"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Code(), fs::kErrorReparsePointEncountered);
}

}  // namespace
}  // namespace fsutil

namespace fsutil {
namespace {

TEST_F(FolderTreeTest, FoldersBelowAreReachedByHandleAndMadeWhereMissingButNeverThroughALink) {
  machine_.WriteFile("C:\\Data\\a\\b\\file.txt", "x");
  Bob();
  ASSERT_TRUE(fs::CreateJunction("C:\\Data\\a\\linked", "C:\\Secret"));
  Elevated();
  // All cases share this handle and run in order, so what a case with `create` makes is still
  // there for the later ones.
  const fs::Folder data = Open("C:\\Data");
  struct Case {
    std::string relative;
    bool create;
    std::uint32_t code;  // 0: opened
    // Full path of a folder that must exist after the call; when empty, nothing is checked.
    std::string made = {};
  };
  // "a/B" covers the other separator and a different letter case. The two "missing" cases differ
  // in position: a missing last name gives file not found, an earlier one path not found.
  const std::vector<Case> cases = {
      {"a\\b", false, 0},
      {"a/B", false, 0},
      {"a\\b\\new\\deeper", true, 0, "C:\\Data\\a\\b\\new\\deeper"},
      {"a\\missing\\x", false, platform::kErrorPathNotFound},
      {"a\\missing", false, platform::kErrorFileNotFound},
      {"a\\linked", false, fs::kErrorReparsePointEncountered},
      {"a\\linked\\inner", true, fs::kErrorReparsePointEncountered},
      {"a\\b\\file.txt", true, platform::kErrorDirectory},
      {"a\\..\\a", false, platform::kErrorInvalidName},
      {"", false, platform::kErrorInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto opened = OpenFolderBelow(data, c.relative, c.create);
    EXPECT_EQ(opened ? 0u : opened.error().Code().value_or(0), c.code)
        << (opened ? std::string() : opened.error().Message());
    if (!c.made.empty()) {
      EXPECT_TRUE(Exists(c.made));
    }
  }
  // The case "a\linked\inner" asks for missing folders to be made, so entering the junction would
  // have left this folder behind.
  EXPECT_FALSE(Exists("C:\\Secret\\inner"));
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\keep.txt"), "secret");
}

}  // namespace
}  // namespace fsutil
