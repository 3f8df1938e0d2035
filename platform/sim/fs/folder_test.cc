// Folder handles: nothing done through one follows a link, what it reaches
// stays the folder it opened whatever happens to the path, and it keeps the
// layer's rules for names, sharing, access and owners.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/sim_test_util.h"
#include "platform/filecopy.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"
#include "vss/vss_internal.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;
using security::SecurityDescriptor;
using sim::testutil::CodeOf;
using sim::testutil::TextOf;

// The work folder, alice's own, and the folder its links lead to.
constexpr std::string_view kWork = "C:\\Users\\alice\\work";
// A sibling of the work folder, not a folder below it, so deleting the work folder between cases
// leaves this one standing and a stray change here would still show.
constexpr std::string_view kOutside = "C:\\Users\\alice\\outside";

std::string In(std::string_view folder, std::string_view name) { return std::string(folder) + "\\" + std::string(name); }

// The code of a Status or Result: 0 for success.
template <typename T>
std::uint32_t Code(const T& result) {
  // An absent code becomes 0, so a table of cases can hold plain numbers for success and failure
  // alike.
  return CodeOf(result).value_or(0);
}

// Keeps the order of the listing. A listing that failed gives an empty vector, just as an empty
// folder does, so a test that compares with a list of names fails on it.
std::vector<std::string> Names(const Result<std::vector<FileInfo>>& list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& e : *list) out.push_back(e.name);
  }
  return out;
}

// Reads from the file's current position in pieces of up to 256 bytes, so a test that has just
// written through the same handle has to seek back to the start first.
std::string ReadAll(File& file) {
  std::string out;
  std::byte buffer[256];
  for (;;) {
    auto n = file.Read(buffer);
    // The end of the file and a failed read both end the loop with what was gathered so far; a
    // failure shows up only as text that is too short.
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

// A machine with alice and bob and one small tree of files and links. gtest builds the fixture
// anew for each test, so tests may change users, owners and files without putting them back.
class FolderTest : public ::testing::Test {
 protected:
  // Failures throw because gtest's ASSERT macros return from a void function, which a constructor
  // is not. The accounts are dereferenced unchecked: both names have to stay in the list of users
  // given to the machine here.
  FolderTest() : machine_({.users = {"alice", "bob"}}) {
    auto info = machine::Load(machine_.Root());
    if (!info) throw std::runtime_error(info.error().Message());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  // work: file.txt, dir\inner.txt, tree\{a.txt, sub\b.txt, jout (junction
  // to outside)}, jdir (junction to outside), lfile (symbolic link to
  // outside\keep.txt); outside: keep.txt, sub\deep.txt.
  void SetUp() override {
    // No folder is made by a call of its own: dir, tree and the two folders called sub come with
    // the files written below them. The links test also calls this again after wiping the work
    // folder.
    machine_.WriteFile(In(kWork, "file.txt"), "file");
    machine_.WriteFile(In(kWork, "dir\\inner.txt"), "inner");
    machine_.WriteFile(In(kWork, "tree\\a.txt"), "a");
    machine_.WriteFile(In(kWork, "tree\\sub\\b.txt"), "b");
    machine_.WriteFile(In(kOutside, "keep.txt"), "keep");
    machine_.WriteFile(In(kOutside, "sub\\deep.txt"), "deep");
    // Links are made only inside the work folder and lead only out of it, so whatever follows one
    // ends up in the outside folder, where ExpectOutsideIntact looks. When gtest itself runs this,
    // a failed assertion here keeps the test body from running.
    ASSERT_TRUE(CreateJunction(In(kWork, "jdir"), kOutside));
    ASSERT_TRUE(CreateJunction(In(kWork, "tree\\jout"), kOutside));
    ASSERT_TRUE(CreateSymbolicLink(In(kWork, "lfile"), In(kOutside, "keep.txt")));
  }

  // The outside folder as it was made, untouched.
  void ExpectOutsideIntact() const {
    // The whole list of names is compared, so an entry added outside is noticed as well as one
    // that is lost. A test that puts something there on purpose has to compare its own list
    // instead.
    EXPECT_EQ(Names(ReadDir(kOutside)), (std::vector<std::string>{"keep.txt", "sub"}));
    EXPECT_EQ(machine_.ReadFile(In(kOutside, "keep.txt")), "keep");
    EXPECT_EQ(machine_.ReadFile(In(kOutside, "sub\\deep.txt")), "deep");
  }

  // Opens a new handle by path at each call, as the user the machine runs as at that moment, so a
  // test that switches users calls it after the switch. It throws since an ASSERT cannot return
  // from a function with a result.
  Folder Work() const {
    auto work = Folder::Open(kWork);
    if (!work) throw std::runtime_error(work.error().Message());
    return std::move(*work);
  }

  testing_support::ScratchMachine machine_;
  // Both hold SIDs rather than account names, as running as a user, owners and access lists are
  // all given by SID.
  std::string alice_;
  std::string bob_;
};

// Every operation meeting a junction or symbolic link, at the last name or
// on the way: refused with the code Windows gives, or done on the link
// itself; never through it.
TEST_F(FolderTest, LinksAreNeverFollowedByAnyOperation) {
  // The handle is passed in rather than captured, because the tree is rebuilt for each case and a
  // handle opened earlier would still hold the deleted folder. The last member is for cases that
  // have to check what the links became.
  struct Case {
    std::string what;
    std::function<std::uint32_t(const Folder& work)> act;
    std::uint32_t code;
    std::function<void()> then = [] {};
  };
  // Looks with Lstat, which reports a link itself, so finding nothing means that the entry is gone
  // and not merely what it led to. The view is captured as it is, which holds because the names
  // passed are string literals.
  auto gone = [](std::string_view name) {
    return [name] { EXPECT_EQ(CodeOf(Lstat(In(kWork, name))), kErrorFileNotFound) << name; };
  };
  // Expected codes follow the order of the checks. OpenFile finds lfile under the spelling LFile,
  // so kCreate makes nothing, and the look without following gives the reparse point code. With
  // kExclusive the taken name is reported first, hence kErrorFileExists for the same link.
  // CreateFolder needs only the name to be taken. Remove, RemoveTree and Rename act on the link
  // and succeed. Spellings such as JDIR check that a link is also recognised when found under
  // another letter case.
  const std::vector<Case> cases = {
      {"Open of a junction", [](const Folder&) { return Code(Folder::Open(In(kWork, "jdir"))); },
       kErrorReparsePointEncountered},
      {"Open through a junction on the way",
       [](const Folder&) { return Code(Folder::Open(In(kWork, "JDIR\\sub"))); }, kErrorReparsePointEncountered},
      {"Open of a symbolic link", [](const Folder&) { return Code(Folder::Open(In(kWork, "lfile"))); },
       kErrorReparsePointEncountered},
      {"OpenFolder of a junction", [](const Folder& w) { return Code(w.OpenFolder("Jdir")); },
       kErrorReparsePointEncountered},
      {"OpenFolder of a symbolic link", [](const Folder& w) { return Code(w.OpenFolder("lfile")); },
       kErrorReparsePointEncountered},
      {"OpenFile of a symbolic link", [](const Folder& w) { return Code(w.OpenFile("lfile", kRead)); },
       kErrorReparsePointEncountered},
      {"OpenFile of a symbolic link to write",
       [](const Folder& w) { return Code(w.OpenFile("LFile", kWrite | kCreate | kTruncate)); },
       kErrorReparsePointEncountered},
      {"OpenFile of a junction", [](const Folder& w) { return Code(w.OpenFile("jdir", kRead | kCreate)); },
       kErrorReparsePointEncountered},
      {"OpenForSecurity of a symbolic link", [](const Folder& w) { return Code(w.OpenForSecurity("lfile")); },
       kErrorReparsePointEncountered},
      {"OpenForSecurity of a junction", [](const Folder& w) { return Code(w.OpenForSecurity("jdir")); },
       kErrorReparsePointEncountered},
      {"HoldFile of a symbolic link", [](const Folder& w) { return Code(w.HoldFile("LFILE")); },
       kErrorReparsePointEncountered},
      {"HoldFile of a junction", [](const Folder& w) { return Code(w.HoldFile("jdir")); },
       kErrorReparsePointEncountered},
      {"TakeOwnership of a junction",
       [](const Folder& w) {
         // The junction is refused while the entry is being opened, before an owner or access list
         // is set, so what the descriptor contains has no bearing on the result.
         return Code(w.TakeOwnership("jdir", security::AllowOnly(security::kSidAdministrators, {}, {}, true)));
       },
       kErrorReparsePointEncountered},
      {"exclusive OpenFile over a symbolic link",
       [](const Folder& w) { return Code(w.OpenFile("lfile", kWrite | kCreate | kExclusive)); }, kErrorFileExists},
      {"exclusive OpenFile over a junction",
       [](const Folder& w) { return Code(w.OpenFile("jdir", kWrite | kCreate | kExclusive)); }, kErrorFileExists},
      {"CreateFolder over a junction", [](const Folder& w) { return Code(w.CreateFolder("jdir")); },
       kErrorAlreadyExists},
      {"CreateFolder over a symbolic link", [](const Folder& w) { return Code(w.CreateFolder("LFILE")); },
       kErrorAlreadyExists},
      {"Remove of a junction", [](const Folder& w) { return Code(w.Remove("jdir")); }, 0, gone("jdir")},
      {"Remove of a symbolic link", [](const Folder& w) { return Code(w.Remove("lfile")); }, 0, gone("lfile")},
      {"RemoveTree of a junction", [](const Folder& w) { return Code(w.RemoveTree("jdir")); }, 0, gone("jdir")},
      {"RemoveTree of a tree holding a junction", [](const Folder& w) { return Code(w.RemoveTree("Tree")); }, 0,
       gone("tree")},
      {"Rename of a junction", [](const Folder& w) { return Code(w.Rename("jdir", w, "moved")); }, 0,
       [] {
         // The moved entry has to be a junction still, not a folder copied from its target. The
         // listing by path does go through it, and so shows that it leads to the outside folder as
         // before.
         EXPECT_EQ(Lstat(In(kWork, "moved")).value().attributes, kAttributeDirectory | kAttributeReparsePoint);
         EXPECT_EQ(Names(ReadDir(In(kWork, "moved"))), (std::vector<std::string>{"keep.txt", "sub"}));
       }},
      {"Rename of a symbolic link over a file",
       [](const Folder& w) { return Code(w.Rename("lfile", w, "FILE.TXT", true)); }, 0,
       [] {
         // The link itself takes the place of file.txt, found under the spelling FILE.TXT. Had the
         // target been followed or copied, a plain file would stand here.
         EXPECT_TRUE(Lstat(In(kWork, "file.txt")).value().IsReparsePoint());
         EXPECT_EQ(CodeOf(Lstat(In(kWork, "lfile"))), kErrorFileNotFound);
       }},
      {"Rename of a file over a junction",
       [](const Folder& w) { return Code(w.Rename("file.txt", w, "jdir", true)); }, kErrorAccessDenied},
      {"WalkTree",
       [](const Folder& w) {
         // The visitor answers true for every entry, links included, so it is the walk that has to
         // stay out of jdir and jout: nothing below either may appear in the list.
         std::vector<std::string> seen;
         auto walked = WalkTree(w, [&](const Folder& parent, const FileInfo& entry) -> Result<bool> {
           seen.push_back(In(parent.Name(), entry.name) + (entry.IsReparsePoint() ? " (link)" : ""));
           return true;
         });
         // A folder comes right before its own entries and ahead of its next sibling: dir, then
         // dir\inner.txt, then file.txt. The link mark was appended to the full path, so it can be
         // joined here as if it were part of the name.
         EXPECT_EQ(seen, (std::vector<std::string>{
                             In(kWork, "dir"), In(kWork, "dir\\inner.txt"), In(kWork, "file.txt"),
                             In(kWork, "jdir (link)"), In(kWork, "lfile (link)"), In(kWork, "tree"),
                             In(kWork, "tree\\a.txt"), In(kWork, "tree\\jout (link)"), In(kWork, "tree\\sub"),
                             In(kWork, "tree\\sub\\b.txt")}));
         return Code(walked);
       },
       0},
  };
  // Many cases delete or rename what the others need, so the work folder is wiped and built again
  // for each. The wipe removes links without entering them, and the error code overload keeps a
  // failure from throwing. The handle is opened only after the rebuild, and the outside folder is
  // checked after each case, also where the call was refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    stdfs::remove_all(machine_.Host(kWork), ec);
    SetUp();
    const Folder work = Work();
    EXPECT_EQ(c.act(work), c.code);
    c.then();
    ExpectOutsideIntact();
  }
}

// A folder handle keeps reaching the folder it opened: renamed away and
// replaced by a junction to elsewhere, every change through the handle still
// lands in the folder itself and nothing lands behind the junction.
TEST_F(FolderTest, HandleKeepsActingOnTheFolderItOpenedAfterItsPathIsRedirected) {
  // Opened before the rename, since the point is what a handle does once its path means something
  // else.
  auto dir = Folder::Open(In(kWork, "dir"));
  ASSERT_TRUE(dir) << dir.error().Message();
  ASSERT_TRUE(Rename(In(kWork, "dir"), In(kWork, "dir-moved")));
  // From here the old path leads outside while the handle still holds the folder now called
  // dir-moved, so a call that went back to the path would change the wrong folder.
  ASSERT_TRUE(CreateJunction(In(kWork, "dir"), kOutside));
  // A decoy with the same name as the file removed through the handle below. A removal that went
  // by the path would take this one, and the last comparison of its content would fail.
  machine_.WriteFile(In(kOutside, "inner.txt"), "outside's");

  // Making an entry is the hardest to keep in place: the file is made elsewhere first and then
  // moved to its name relative to the handle's descriptor, so it has to arrive in dir-moved.
  auto file = dir->OpenFile("new.txt", kWrite | kCreate | kExclusive);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Write("new"));
  ASSERT_TRUE(file->Close());
  ASSERT_TRUE(dir->CreateFolder("made"));
  ASSERT_TRUE(dir->Remove("inner.txt"));
  ASSERT_TRUE(dir->Rename("new.txt", *dir, "renamed.txt"));
  auto listed = dir->List();
  ASSERT_TRUE(listed) << listed.error().Message();
  // Listed through the handle and by the folder's new path, which have to agree; the outside list
  // then shows only the decoy added.
  EXPECT_EQ(Names(listed), (std::vector<std::string>{"made", "renamed.txt"}));
  EXPECT_EQ(Names(ReadDir(In(kWork, "dir-moved"))), (std::vector<std::string>{"made", "renamed.txt"}));
  EXPECT_EQ(machine_.ReadFile(In(kWork, "dir-moved\\renamed.txt")), "new");
  EXPECT_EQ(Names(ReadDir(kOutside)), (std::vector<std::string>{"inner.txt", "keep.txt", "sub"}));
  EXPECT_EQ(machine_.ReadFile(In(kOutside, "inner.txt")), "outside's");
  // The name comes from where the folder is now, not from the path it was opened with.
  EXPECT_EQ(dir->Stat().value().name, "dir-moved");
  EXPECT_EQ(CodeOf(Folder::Open(In(kWork, "dir"))), kErrorReparsePointEncountered) << "the path is a link now";
}

// Names are found without regard to letter case and keep the case they were
// made with; what stands at a name is judged on what was opened.
TEST_F(FolderTest, NamesAndExistingEntriesAreTreatedAsWindowsTreatsThem) {
  // Unlike the links test, all cases here share one tree and one handle, so a case has to leave in
  // place what later cases and the checks after the loop rely on.
  const Folder work = Work();
  struct Case {
    std::string what;
    std::function<std::uint32_t()> act;
    std::uint32_t code;
  };
  // Held until the test ends, so that the cases on tree\a.txt meet a sharing violation. The tree
  // handle is opened beside it, as holding a file does not keep its folder from being opened.
  auto held = HoldExclusive(In(kWork, "tree\\a.txt"));
  ASSERT_TRUE(held) << held.error().Message();
  auto tree = work.OpenFolder("TREE");
  ASSERT_TRUE(tree) << tree.error().Message();
  // A missing last name gives kErrorFileNotFound, but a missing folder on the way gives
  // kErrorPathNotFound: compare missing with missing\x. A file where a folder is needed gives
  // kErrorDirectory in both places. Names are checked before they are looked up, so a missing name
  // of 300 characters is reported as too long rather than as not found. The limit is 255: 256 is
  // refused and 255 is made.
  const std::vector<Case> cases = {
      {"Open by another case", [] { return Code(Folder::Open("c:\\USERS\\Alice\\WORK\\Dir")); }, 0},
      {"Open of a file", [] { return Code(Folder::Open(In(kWork, "file.txt"))); }, kErrorDirectory},
      {"Open through a file", [] { return Code(Folder::Open(In(kWork, "file.txt\\x"))); }, kErrorDirectory},
      {"Open of a missing folder", [] { return Code(Folder::Open(In(kWork, "missing"))); }, kErrorFileNotFound},
      {"Open below a missing folder", [] { return Code(Folder::Open(In(kWork, "missing\\x"))); },
       kErrorPathNotFound},
      {"Open of a drive's root", [] { return Code(Folder::Open("C:\\")); }, 0},
      {"Open on a missing drive", [] { return Code(Folder::Open("Q:\\x")); }, kErrorPathNotFound},
      {"OpenFolder of a file", [&] { return Code(work.OpenFolder("file.txt")); }, kErrorDirectory},
      {"OpenFolder of a missing name", [&] { return Code(work.OpenFolder("missing")); }, kErrorFileNotFound},
      {"OpenFile of a folder", [&] { return Code(work.OpenFile("DIR", kRead)); }, kErrorAccessDenied},
      {"OpenFile of a missing name", [&] { return Code(work.OpenFile("missing", kRead)); }, kErrorFileNotFound},
      {"exclusive OpenFile over a file of another case",
       [&] { return Code(work.OpenFile("FILE.txt", kWrite | kCreate | kExclusive)); }, kErrorFileExists},
      {"exclusive OpenFile over a folder",
       [&] { return Code(work.OpenFile("dir", kWrite | kCreate | kExclusive)); }, kErrorFileExists},
      {"OpenFile of a held file", [&] { return Code(tree->OpenFile("A.TXT", kRead)); }, kErrorSharingViolation},
      {"CreateFolder over a file of another case", [&] { return Code(work.CreateFolder("File.Txt")); },
       kErrorAlreadyExists},
      {"Remove of a folder with entries", [&] { return Code(work.Remove("dir")); }, kErrorDirNotEmpty},
      {"Remove of a held file", [&] { return Code(tree->Remove("a.txt")); }, kErrorSharingViolation},
      {"Remove of a missing name", [&] { return Code(work.Remove("missing")); }, kErrorFileNotFound},
      {"RemoveTree of a tree holding a held file", [&] { return Code(work.RemoveTree("tree")); },
       kErrorSharingViolation},
      {"RemoveTree of a missing name", [&] { return Code(work.RemoveTree("missing")); }, 0},
      {"Rename of a held file", [&] { return Code(tree->Rename("a.txt", work, "a.txt")); },
       kErrorSharingViolation},
      {"Rename over a file without replace", [&] { return Code(work.Rename("lfile", work, "File.txt")); },
       kErrorAlreadyExists},
      {"Rename of a file over a folder", [&] { return Code(work.Rename("file.txt", work, "dir", true)); },
       kErrorAccessDenied},
      {"Rename of a missing name", [&] { return Code(work.Rename("missing", work, "x")); }, kErrorFileNotFound},
      {"a name with a separator", [&] { return Code(work.OpenFile("dir\\inner.txt", kRead)); },
       kErrorInvalidName},
      {"a name '..'", [&] { return Code(work.OpenFolder("..")); }, kErrorInvalidName},
      {"a name Windows refuses", [&] { return Code(work.CreateFolder("a?b")); }, kErrorInvalidName},
      {"OpenForSecurity of a held file", [&] { return Code(tree->OpenForSecurity("A.txt")); }, 0},
      {"OpenForSecurity of a folder", [&] { return Code(work.OpenForSecurity("dir")); }, kErrorAccessDenied},
      {"OpenForSecurity of a missing name", [&] { return Code(work.OpenForSecurity("missing")); },
       kErrorFileNotFound},
      {"HoldFile of a held file", [&] { return Code(tree->HoldFile("a.txt")); }, kErrorSharingViolation},
      {"HoldFile of a folder", [&] { return Code(work.HoldFile("dir")); }, kErrorAccessDenied},
      {"HoldFile of a missing name", [&] { return Code(work.HoldFile("missing")); }, kErrorFileNotFound},
      // Longer than a name may be: what the calls by path give.
      {"OpenFile by path of a name over 255 characters",
       [&] { return Code(OpenFile(In(kWork, std::string(256, 'n')), kRead)); }, kErrorFilenameExcedRange},
      {"OpenFile of a name over 255 characters",
       [&] { return Code(work.OpenFile(std::string(256, 'n'), kWrite | kCreate)); }, kErrorFilenameExcedRange},
      {"OpenFile of a missing name over 255 characters",
       [&] { return Code(work.OpenFile(std::string(300, 'n'), kRead)); }, kErrorFilenameExcedRange},
      {"OpenFolder of a name over 255 characters", [&] { return Code(work.OpenFolder(std::string(256, 'n'))); },
       kErrorFilenameExcedRange},
      {"CreateFolder of a name over 255 characters",
       [&] { return Code(work.CreateFolder(std::string(256, 'n'))); }, kErrorFilenameExcedRange},
      {"StatEntry of a name over 255 characters", [&] { return Code(work.StatEntry(std::string(256, 'n'))); },
       kErrorFilenameExcedRange},
      {"Remove of a name over 255 characters", [&] { return Code(work.Remove(std::string(256, 'n'))); },
       kErrorFilenameExcedRange},
      {"OpenFile of a name of 255 characters",
       [&] {
         // These are plain ASCII letters, so the name is 255 UTF-16 units and 255 bytes at once
         // and sits exactly on both limits. It is removed again so that the listing after the loop
         // shows only the five entries of the fixture. EXPECT is used because ASSERT cannot return
         // from a lambda that gives a code.
         const std::string name(255, 'n');
         auto made = work.OpenFile(name, kWrite | kCreate | kExclusive);
         if (made) {
           EXPECT_TRUE(made->Close());
           EXPECT_TRUE(work.Remove(name));
         }
         return Code(made);
       },
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.act(), c.code) << c.what;
  // The message is built from the operation, the full path and the system's text for the code. The
  // operation reads open although the call was OpenFolder.
  EXPECT_EQ(TextOf(work.OpenFolder("jdir")),
            "open C:\\Users\\alice\\work\\jdir: The object manager encountered a reparse point while retrieving an "
            "object.");
  // Several refused cases aimed at these two files, among them creating over them, renaming them
  // and removing one, so their content has to be what SetUp wrote.
  EXPECT_EQ(machine_.ReadFile(In(kWork, "file.txt")), "file");
  EXPECT_EQ(machine_.ReadFile(In(kWork, "tree\\a.txt")), "a");

  // One entry whatever the case it is named by; its stored case reported.
  auto file = work.OpenFile("FILE.TXT", kWrite | kCreate | kTruncate);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Write("again"));
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(machine_.ReadFile(In(kWork, "file.txt")), "again");
  EXPECT_EQ(work.StatEntry("File.TXT").value().name, "file.txt");
  EXPECT_TRUE(work.StatEntry("JDIR").value().IsReparsePoint());
  // Looking up the new name finds the very entry being renamed. That may not count as a name
  // already taken, even though no replacement is asked for.
  ASSERT_TRUE(work.Rename("FILE.txt", work, "File.txt")) << "a new letter case only";
  // Capital letters sort before small ones, F being 70 and d 100, so the renamed file moves to the
  // front of the list.
  EXPECT_EQ(Names(work.List()), (std::vector<std::string>{"File.txt", "dir", "jdir", "lfile", "tree"}));
  // Moves between two handles with replacement allowed and nothing there to replace, which has to
  // work like a plain move.
  ASSERT_TRUE(work.Rename("file.TXT", *tree, "z.txt", true));
  EXPECT_EQ(machine_.ReadFile(In(kWork, "tree\\z.txt")), "again");
}

// A file held by handle keeps every other open of its content, rename and
// delete out; an open for READ_CONTROL alone still reaches it to judge it,
// keeps nobody out itself, and reads or changes nothing.
TEST_F(FolderTest, HoldByHandleKeepsOthersOutWhileAnOpenForSecurityStillJudgesIt) {
  const Folder work = Work();
  // Taken under another spelling than the attempts below, which still collide with it: the hold
  // belongs to the file, not to the name or the handle it was opened by.
  auto held = work.HoldFile("FILE.TXT");
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(CodeOf(work.OpenFile("file.txt", kRead)), kErrorSharingViolation);
  EXPECT_EQ(CodeOf(OpenFile(In(kWork, "file.txt"), kRead)), kErrorSharingViolation);
  EXPECT_EQ(CodeOf(work.HoldFile("file.txt")), kErrorSharingViolation);
  EXPECT_EQ(CodeOf(work.Rename("file.txt", work, "moved.txt")), kErrorSharingViolation);
  EXPECT_EQ(CodeOf(work.Remove("file.txt")), kErrorSharingViolation);
  // The hold shuts out others only; its own handle was opened for reading and can read the
  // content.
  EXPECT_EQ(ReadAll(*held), "file");

  // Succeeds during the hold because this open takes no share on the file, so there is nothing to
  // collide.
  auto judged = work.OpenForSecurity("file.txt");
  ASSERT_TRUE(judged) << judged.error().Message();
  EXPECT_EQ(GetSecurityInfo(*judged).value().owner, security::GetNamedSecurityInfo(In(kWork, "file.txt")).value().owner);
  // The size is the 4 bytes of the word file. Attributes and the descriptor can be read through
  // this handle, while each of the calls after it needs a right that it was not opened with.
  EXPECT_EQ(judged->Stat().value().size, 4u);
  std::byte buffer[8];
  EXPECT_EQ(CodeOf(judged->Read(buffer)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(judged->Write("x")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(judged->SetAttributes(kAttributeReadOnly)), kErrorAccessDenied);
  SecurityDescriptor owner;
  owner.owner = bob_;
  EXPECT_EQ(CodeOf(SetSecurityInfo(*judged, security::kOwnerSecurityInformation, owner)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(RenameByHandle(*judged, "renamed.txt")), kErrorAccessDenied);

  // Only the hold is closed. The handle opened for security stays open to the end of the test, and
  // that is what makes the second hold prove something.
  ASSERT_TRUE(held->Close());
  auto again = work.HoldFile("file.txt");
  ASSERT_TRUE(again) << "an open for READ_CONTROL alone keeps nobody out: " << again.error().Message();
  EXPECT_TRUE(again->Close());
  EXPECT_EQ(machine_.ReadFile(In(kWork, "file.txt")), "file");
  EXPECT_EQ(Names(work.List()), (std::vector<std::string>{"dir", "file.txt", "jdir", "lfile", "tree"}));
}

// The File a folder hands out is a File like any other.
TEST_F(FolderTest, OpenedFileWorksAsAnyFile) {
  const Folder work = Work();
  // Opened for reading and writing, so one handle can write the content, read it back and serve as
  // the source of the copy.
  auto file = work.OpenFile("new.txt", kReadWrite | kCreate);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->Name(), In(kWork, "new.txt"));
  ASSERT_TRUE(file->Write("content"));
  EXPECT_EQ(file->Stat().value().size, 7u);
  // Writing left the position at the end, where a read would find nothing. The second seek further
  // down is there for the same reason, after ReadAll has read to the end.
  ASSERT_TRUE(file->Seek(0, MoveMethod::Begin));
  EXPECT_EQ(ReadAll(*file), "content");
  auto copy = work.OpenFile("copy.txt", kWrite | kCreate | kExclusive);
  ASSERT_TRUE(copy) << copy.error().Message();
  ASSERT_TRUE(file->Seek(0, MoveMethod::Begin));
  EXPECT_EQ(CopyContent(*file, *copy).copied, 7);
  ASSERT_TRUE(copy->Close());
  EXPECT_EQ(machine_.ReadFile(In(kWork, "copy.txt")), "content");
  ASSERT_TRUE(RenameByHandle(*file, "renamed.txt"));
  EXPECT_EQ(GetFinalPathNameByHandle(*file).value(), "\\\\?\\" + In(kWork, "renamed.txt"));
  // Ordinary opens share with one another but not with a holder who shares nothing, so the hold is
  // refused while this handle is still open.
  EXPECT_EQ(CodeOf(HoldExclusive(In(kWork, "renamed.txt"))), kErrorSharingViolation) << "open files share";
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(CodeOf(file->Close()), kErrorInvalidHandle);

  // The attribute becomes the permission bits 0444 of the new file, which bind later opens only:
  // the handle that creates it may still write. Opening it again to write is then refused, and
  // reading is not.
  auto read_only = work.OpenFile("ro.txt", kWrite | kCreate, kAttributeReadOnly);
  ASSERT_TRUE(read_only) << read_only.error().Message();
  ASSERT_TRUE(read_only->Close());
  EXPECT_EQ(CodeOf(work.OpenFile("ro.txt", kWrite)), kErrorAccessDenied);
  EXPECT_TRUE(work.OpenFile("ro.txt", kRead));
  EXPECT_TRUE(work.Remove("ro.txt")) << "a read-only file is deleted";
}

// A standard user is refused by handle wherever the path-based call refuses
// him, and nothing changes.
TEST_F(FolderTest, StandardUserIsRefusedByHandleWherePathsRefuseHim) {
  constexpr std::string_view kSys = "C:\\ProgramData\\Sys";
  // SYSTEM makes the folder and file first, so that bob later meets entries he does not own.
  machine_.RunAs(machine::kSystemSid, true);
  ASSERT_TRUE(Mkdir(kSys));
  auto made = OpenFile(In(kSys, "sys.txt"), kWrite | kCreate);
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(made->Write("system's"));
  ASSERT_TRUE(made->Close());

  machine_.RunAs(bob_, false);
  // Bob may open these folders and read the file. The handles have to be good, or the cases would
  // only show that opening is refused and not the operation itself.
  auto sys = Folder::Open(kSys);
  ASSERT_TRUE(sys) << sys.error().Message();
  auto program_files = Folder::Open("C:\\Program Files");
  ASSERT_TRUE(program_files) << program_files.error().Message();
  auto readable = sys->OpenFile("sys.txt", kRead);
  ASSERT_TRUE(readable) << readable.error().Message();
  // Names bob as owner, which is what he would gain if one of the security calls below went
  // through.
  const SecurityDescriptor mine = security::AllowOnly(bob_, {}, {bob_}, false);
  struct Case {
    std::string what;
    std::function<std::uint32_t()> by_handle;
    std::function<std::uint32_t()> by_path;
  };
  // Each case pairs one operation by handle with the same one by path. In the first it is the
  // opening of the folder that is refused; the others already have a folder or file handle and are
  // refused when they act.
  const std::vector<Case> cases = {
      {"listing another user's profile", [] { return Code(Folder::Open("C:\\Users\\alice")); },
       [] { return Code(ReadDir("C:\\Users\\alice")); }},
      {"making a folder in Program Files", [&] { return Code(program_files->CreateFolder("x")); },
       [] { return Code(Mkdir("C:\\Program Files\\x")); }},
      {"making a file in Program Files", [&] { return Code(program_files->OpenFile("x.txt", kWrite | kCreate)); },
       [] { return Code(OpenFile("C:\\Program Files\\x.txt", kWrite | kCreate)); }},
      {"writing SYSTEM's file", [&] { return Code(sys->OpenFile("SYS.txt", kWrite)); },
       [&] { return Code(OpenFile(In(kSys, "sys.txt"), kWrite)); }},
      {"deleting SYSTEM's file", [&] { return Code(sys->Remove("sys.txt")); },
       [&] { return Code(Remove(In(kSys, "sys.txt"))); }},
      {"renaming SYSTEM's file", [&] { return Code(sys->Rename("sys.txt", *sys, "other.txt")); },
       [&] { return Code(Rename(In(kSys, "sys.txt"), In(kSys, "other.txt"))); }},
      {"setting the access list of SYSTEM's file",
       [&] { return Code(SetSecurityInfo(*readable, security::kDaclSecurityInformation, mine)); },
       [&] { return Code(security::SetNamedSecurityInfo(In(kSys, "sys.txt"), security::kDaclSecurityInformation, mine)); }},
      {"taking SYSTEM's folder",
       [&] { return Code(Folder::Open("C:\\ProgramData").value().TakeOwnership("Sys", mine)); },
       [&] { return Code(security::SetNamedSecurityInfo(kSys, security::kOwnerSecurityInformation, mine)); }},
      {"setting the access list of SYSTEM's folder",
       [&] { return Code(sys->SetSecurity(security::kDaclSecurityInformation, mine)); },
       [&] { return Code(security::SetNamedSecurityInfo(kSys, security::kDaclSecurityInformation, mine)); }},
  };
  // The path call is checked against the expected code as well, so a case cannot pass merely
  // because both ways wrongly allow it.
  for (const auto& c : cases) {
    EXPECT_EQ(c.by_path(), kErrorAccessDenied) << c.what;
    EXPECT_EQ(c.by_handle(), kErrorAccessDenied) << c.what;
  }
  EXPECT_EQ(TextOf(sys->Remove("sys.txt")), "remove C:\\ProgramData\\Sys\\sys.txt: Access is denied.");
  EXPECT_EQ(machine_.ReadFile(In(kSys, "sys.txt")), "system's");
  EXPECT_EQ(Names(ReadDir(kSys)), (std::vector<std::string>{"sys.txt"}));
  // Looks at the host's own file, past the simulated access rules, so an entry that bob could not
  // see would be found too.
  EXPECT_FALSE(stdfs::exists(machine_.Host("C:\\Program Files\\x")));
  EXPECT_EQ(GetSecurityInfo(*readable).value().owner, machine::kSystemSid);
}

// A folder whose record keeps even SYSTEM out is taken by SYSTEM through
// the take-ownership privilege; what was in it keeps its owner.
TEST_F(FolderTest, SystemTakesAFolderThatKeepsItOutAndItsEntriesKeepTheirOwner) {
  constexpr std::string_view kLocked = "C:\\ProgramData\\Locked";
  machine_.RunAs(bob_, false);
  ASSERT_TRUE(Mkdir(kLocked));
  ASSERT_TRUE(OpenFile(In(kLocked, "his.txt"), kWrite | kCreate));
  // Protected, so that nothing inherited from ProgramData lets SYSTEM back in beside bob.
  ASSERT_TRUE(security::SetNamedSecurityInfo(
      kLocked, security::kDaclSecurityInformation | security::kProtectedDaclSecurityInformation,
      security::AllowOnly(bob_, {}, {bob_}, true)));

  machine_.RunAs(machine::kSystemSid, true);
  auto data = Folder::Open("C:\\ProgramData");
  ASSERT_TRUE(data) << data.error().Message();
  // The starting point of the test: if SYSTEM could open the folder anyway, taking it would prove
  // nothing.
  ASSERT_EQ(Code(data->OpenFolder("Locked")), kErrorAccessDenied);
  const std::vector<std::string> admins = {machine::kSystemSid, security::kSidAdministrators};
  const SecurityDescriptor system_only = security::AllowOnly(security::kSidAdministrators, admins, admins, true);
  // The owner is set first and the access list only once that has worked. The folder is found
  // under another case, and the ordinary open that failed above works from here on.
  EXPECT_EQ(Code(data->TakeOwnership("locked", system_only)), 0u);

  auto locked = data->OpenFolder("Locked");
  ASSERT_TRUE(locked) << locked.error().Message();
  EXPECT_EQ(locked->GetSecurity().value().owner, security::kSidAdministrators);
  // Only the folder was given a new owner; the file in it has to be still bob's.
  auto his = locked->OpenFile("his.txt", kRead);
  ASSERT_TRUE(his) << his.error().Message();
  EXPECT_EQ(GetSecurityInfo(*his).value().owner, bob_);
  EXPECT_EQ(Code(data->TakeOwnership("missing", system_only)), kErrorFileNotFound);
  // Only a folder can be taken this way, so a file is refused while it is being opened and its
  // owner stays.
  EXPECT_EQ(Code(locked->TakeOwnership("his.txt", system_only)), kErrorDirectory);
}

// What a handle makes is owned as what the path-based calls make: by the
// caller's default owner.
TEST_F(FolderTest, NewEntriesAreOwnedByTheCallersDefaultOwner) {
  struct Case {
    std::string who;
    std::string sid;
    bool elevated;
    std::string owner;
  };
  // An elevated alice makes entries owned by Administrators, but without elevation they are her
  // own. An owner is written to a new entry only when the folder's owner is someone else;
  // otherwise the entry gets none of its own, and both ways have to report the owner expected
  // here.
  const std::vector<Case> cases = {
      {"system", machine::kSystemSid, true, machine::kSystemSid},
      {"alice-elevated", alice_, true, security::kSidAdministrators},
      {"alice", alice_, false, alice_},
      {"bob", bob_, false, bob_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    machine_.RunAs(c.sid, c.elevated);
    // Opened again in each round, after the switch of user. The letters d, f and p before the
    // user's name keep the handle's folder, its file and the folder made by path apart, and the
    // names keep the rounds apart.
    auto data = Folder::Open("C:\\ProgramData");
    ASSERT_TRUE(data) << data.error().Message();
    auto folder = data->CreateFolder("d-" + c.who);
    ASSERT_TRUE(folder) << folder.error().Message();
    auto file = data->OpenFile("f-" + c.who, kWrite | kCreate | kExclusive);
    ASSERT_TRUE(file) << file.error().Message();
    ASSERT_TRUE(Mkdir("C:\\ProgramData\\p-" + c.who));
    EXPECT_EQ(security::GetNamedSecurityInfo("C:\\ProgramData\\p-" + c.who).value().owner, c.owner);
    EXPECT_EQ(folder->GetSecurity().value().owner, c.owner);
    EXPECT_EQ(GetSecurityInfo(*file).value().owner, c.owner);
    EXPECT_EQ(security::GetNamedSecurityInfo("C:\\ProgramData\\f-" + c.who).value().owner, c.owner);
  }
}

// A descriptor given at creation is there from the start; descriptors are
// read and set on what the handle holds, wherever it has moved.
TEST_F(FolderTest, SecurityIsGivenAtCreationAndSetByHandle) {
  using security::ConvertSecurityDescriptorToString;
  machine_.RunAs(machine::kSystemSid, true);
  auto data = Folder::Open("C:\\ProgramData");
  ASSERT_TRUE(data) << data.error().Message();
  const std::vector<std::string> admins = {machine::kSystemSid, security::kSidAdministrators};
  // Protected and limited to SYSTEM and Administrators, so that an entry inherited from
  // ProgramData would show up as an extra SID in the exact comparison below.
  const SecurityDescriptor system_only = security::AllowOnly(machine::kSystemSid, admins, admins, true);
  auto folder = data->CreateFolder("Private", &system_only);
  ASSERT_TRUE(folder) << folder.error().Message();
  auto file = data->OpenFile("private.txt", kWrite | kCreate | kExclusive, kAttributeNormal, &system_only);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Close());
  for (std::string_view path : {"C:\\ProgramData\\Private", "C:\\ProgramData\\private.txt"}) {
    auto shown = security::GetNamedSecurityInfo(path);
    ASSERT_TRUE(shown) << shown.error().Message();
    EXPECT_TRUE(shown->dacl_protected) << path;
    EXPECT_EQ(shown->owner, machine::kSystemSid) << path;
    EXPECT_EQ(security::AllowedSids(*shown, security::kFileReadData),
              (std::vector<std::string>{machine::kSystemSid, security::kSidAdministrators}))
        << path;
  }

  machine_.RunAs(bob_, false);
  auto bobs_view = Folder::Open("C:\\ProgramData");
  ASSERT_TRUE(bobs_view) << bobs_view.error().Message();
  EXPECT_EQ(CodeOf(bobs_view->OpenFolder("private")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(bobs_view->OpenFile("private.txt", kRead)), kErrorAccessDenied);
  // Bob may make folders in ProgramData, so the refusal comes from the descriptor, which names
  // SYSTEM as owner. It is decided before anything is made, and the lookup after it confirms that
  // no folder was left behind.
  EXPECT_EQ(CodeOf(bobs_view->CreateFolder("bobs", &system_only)), kErrorAccessDenied)
      << "an owner he may not give";
  EXPECT_EQ(CodeOf(Lstat("C:\\ProgramData\\bobs")), kErrorFileNotFound);

  // alice's own file and folder, moved after they were opened.
  machine_.RunAs(alice_, false);
  const Folder work = Work();
  auto dir = work.OpenFolder("dir");
  ASSERT_TRUE(dir) << dir.error().Message();
  auto opened = work.OpenFile("file.txt", kRead);
  ASSERT_TRUE(opened) << opened.error().Message();
  // Both are moved while their handles are open, so the old paths no longer name them and the
  // calls below can only reach them through what the handles hold.
  ASSERT_TRUE(Rename(In(kWork, "file.txt"), In(kWork, "tree\\moved.txt")));
  ASSERT_TRUE(Rename(In(kWork, "dir"), In(kWork, "tree\\dir")));
  const SecurityDescriptor alice_only = security::AllowOnly(alice_, {alice_}, {alice_}, true);
  ASSERT_TRUE(SetSecurityInfo(*opened, security::kDaclSecurityInformation, alice_only));
  ASSERT_TRUE(dir->SetSecurity(security::kDaclSecurityInformation, alice_only));
  // The list holds strings that live as long as the loop, so the views into them stay valid.
  for (std::string_view path : {In(kWork, "tree\\moved.txt"), In(kWork, "tree\\dir")}) {
    auto shown = security::GetNamedSecurityInfo(path);
    ASSERT_TRUE(shown) << shown.error().Message();
    EXPECT_TRUE(shown->dacl_protected) << path;
    EXPECT_EQ(security::AllowedSids(*shown, security::kFileWriteData), (std::vector<std::string>{alice_})) << path;
  }
  // Compared as text, which covers the owner and the access list in one go: the handle and the new
  // path have to show the same descriptor.
  EXPECT_EQ(ConvertSecurityDescriptorToString(GetSecurityInfo(*opened).value()),
            ConvertSecurityDescriptorToString(security::GetNamedSecurityInfo(In(kWork, "tree\\moved.txt")).value()));
  EXPECT_EQ(ConvertSecurityDescriptorToString(dir->GetSecurity().value()),
            ConvertSecurityDescriptorToString(security::GetNamedSecurityInfo(In(kWork, "tree\\dir")).value()));
  ASSERT_TRUE(opened->Close());
  // A closed handle is an error of its own; the calls do not fall back on the path it once had.
  EXPECT_EQ(CodeOf(GetSecurityInfo(*opened)), kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(SetSecurityInfo(*opened, security::kDaclSecurityInformation, alice_only)), kErrorInvalidHandle);
}

// A walk enters only the folders its visitor asks for and stops at the
// visitor's first failure.
TEST_F(FolderTest, WalkDescendsWhereAskedAndStopsAtAFailure) {
  const Folder work = Work();
  std::vector<std::string> seen;
  ASSERT_TRUE(WalkTree(work, [&](const Folder&, const FileInfo& entry) -> Result<bool> {
    seen.push_back(entry.name);
    // Only tree is entered, so inner.txt in dir and b.txt in tree\sub have to be absent from the
    // list, while jout and sub themselves are seen.
    return entry.name == "tree";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"dir", "file.txt", "jdir", "lfile", "tree", "a.txt", "jout", "sub"}));

  seen.clear();
  auto stopped = WalkTree(work, [&](const Folder&, const FileInfo& entry) -> Result<bool> {
    seen.push_back(entry.name);
    // The visitor's own code has to come out of the walk unchanged. The failure comes two levels
    // in, at the second entry seen, so the walk also has to give up the outer folder: file.txt,
    // next in line, is never reached.
    if (entry.name == "inner.txt") return errors::Fail(Win32Error(kErrorDiskFull));
    return true;
  });
  EXPECT_EQ(CodeOf(stopped), kErrorDiskFull);
  EXPECT_EQ(seen, (std::vector<std::string>{"dir", "inner.txt"}));
}

// A folder opened in a snapshot changes nothing there; a file written
// through a drive's folder handle leaves the snapshot its own copy.
TEST_F(FolderTest, SnapshotsStayAsTheyWereTaken) {
  machine_.RunAs(machine::kSystemSid, true);
  sim::vss::Snapshot taken_as;
  taken_as.id = sim::vss::NewGuid();
  taken_as.set_id = sim::vss::NewGuid();
  auto snapshot = sim::vss::TakeSnapshot(machine_.Root(), taken_as);
  ASSERT_TRUE(snapshot) << TextOf(snapshot);
  // The snapshot's device name stands where the drive letter would, and the rest of the path is
  // the same.
  const std::string in = snapshot->DeviceObject() + "\\Users\\alice\\work";

  auto frozen = Folder::Open(in);
  ASSERT_TRUE(frozen) << frozen.error().Message();
  auto read = frozen->OpenFile("file.txt", kRead);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(ReadAll(*read), "file");
  EXPECT_TRUE(frozen->StatEntry("jdir").value().IsReparsePoint());
  const SecurityDescriptor any = security::AllowOnly(machine::kSystemSid, {}, {machine::kSystemSid}, false);
  // The calls run while the list is being built, one after another, and only their codes are kept.
  // Renaming out has a live folder as its target and is refused because of where the file comes
  // from.
  const std::vector<std::pair<std::string, std::uint32_t>> changes = {
      {"write", Code(frozen->OpenFile("file.txt", kWrite))},
      {"create", Code(frozen->OpenFile("new.txt", kWrite | kCreate))},
      {"mkdir", Code(frozen->CreateFolder("new"))},
      {"remove", Code(frozen->Remove("file.txt"))},
      {"remove a tree", Code(frozen->RemoveTree("tree"))},
      {"rename", Code(frozen->Rename("file.txt", *frozen, "other.txt"))},
      {"rename out", Code(frozen->Rename("file.txt", Work(), "other.txt"))},
      {"set the folder's security", Code(frozen->SetSecurity(security::kDaclSecurityInformation, any))},
      {"set a file's security", Code(SetSecurityInfo(*read, security::kDaclSecurityInformation, any))},
  };
  for (const auto& [what, code] : changes) EXPECT_EQ(code, kErrorAccessDenied) << what;

  // The snapshot's file shares its inode with the live one until the first change. Truncation
  // separates them before it empties the file; without that step the snapshot's text would be lost
  // as well.
  auto live = Work().OpenFile("file.txt", kWrite | kTruncate);
  ASSERT_TRUE(live) << live.error().Message();
  ASSERT_TRUE(live->Write("changed"));
  ASSERT_TRUE(live->Close());
  EXPECT_EQ(machine_.ReadFile(In(kWork, "file.txt")), "changed");
  // Opened anew by name, so this checks what the snapshot's folder holds now and not only what the
  // earlier handle had in hand. The listing then shows that the refused changes left no entry
  // added or missing.
  auto again = frozen->OpenFile("file.txt", kRead);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(ReadAll(*again), "file");
  EXPECT_EQ(Names(frozen->List()), (std::vector<std::string>{"dir", "file.txt", "jdir", "lfile", "tree"}));
}

}  // namespace
}  // namespace platform::fs
