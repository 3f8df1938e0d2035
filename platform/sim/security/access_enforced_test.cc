// The file operations of the layer checked against descriptors: Windows'
// defaults of a new machine, deny and allow entries, inheritance, owners.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/security.h"

namespace platform::security {
namespace {

std::uint32_t CodeOf(const errors::Status& status) { return status ? 0 : status.error().Code().value_or(0); }

// Needs the right to make the file when it is missing and to change it when it is there. The
// result of Close is returned, so an error that appears there is not lost.
errors::Status Write(std::string_view path, std::string_view text) {
  ZARVO_ASSIGN_OR_RETURN(auto file, fs::OpenFile(path, fs::kWrite | fs::kCreate | fs::kTruncate));
  ZARVO_RETURN_IF_ERROR(file.Write(text));
  return file.Close();
}

// Drops the value and keeps the error, so calls with different result types fit the one
// std::function signature of the tables.
template <typename T>
errors::Status Done(const errors::Result<T>& result) {
  if (!result) return errors::Fail(result.error());
  return {};
}

// Opening is enough: the refusal comes from OpenFile, so no byte is read.
errors::Status Read(std::string_view path) { return Done(fs::OpenFile(path, fs::kRead)); }

class AccessEnforcedTest : public testing_fixture::MachineTest {
 protected:
  // Who does it: a standard user, an administrator with and without
  // elevation, SYSTEM.
  enum class Who { Bob, Alice, AliceElevated, System };

  // The identity stays in force until the next call, so a test calls this at each change of user.
  // The second argument of RunAs is the elevation, the one difference between Alice and
  // AliceElevated.
  void As(Who who) const {
    switch (who) {
      case Who::Bob: machine_.RunAs(bob_, false); break;
      case Who::Alice: machine_.RunAs(alice_, false); break;
      case Who::AliceElevated: machine_.RunAs(alice_, true); break;
      case Who::System: machine_.RunAs(machine::kSystemSid, true); break;
    }
  }

  // Works on the machine's root and must not depend on As: the table of deny and allow entries
  // plants a new list while the user of the row before is still in force, even after a list that
  // grants nothing.
  void Plant(std::string_view path, const std::string& sddl) const {
    ASSERT_TRUE(SetFileSecurity(machine_.Root(), path, sddl)) << path;
  }

  // On failure the message takes the place of the descriptor, so a comparison shows why there was
  // none.
  std::string Shown(std::string_view path) const {
    auto shown = ShowFileSecurity(machine_.Root(), path);
    return shown ? *shown : shown.error().Message();
  }
};

TEST_F(AccessEnforcedTest, NewMachinesDefaultRecordsKeepUsersToTheirOwnPlaces) {
  machine_.WriteFile("C:\\Users\\alice\\Documents\\secret.txt", "alice's");
  machine_.WriteFile("C:\\Users\\bob\\Documents\\secret.txt", "bob's");
  machine_.WriteFile("C:\\Program Files\\Zarvo\\app.exe", "app");
  struct Case {
    Who who;
    const char* what;
    std::function<errors::Status()> op;
    bool allowed;
  };
  // The rows run in order and build on each other: new.dll is refused to Bob and to Alice before
  // the elevated row makes it, and Alice changes the bob.txt that the row above made in
  // Users\Public.
  const Case cases[] = {
      {Who::Bob, "read another user's file", [] { return Read("C:\\Users\\alice\\Documents\\secret.txt"); }, false},
      {Who::Bob, "list another user's profile", [] { return Done(fs::ReadDir("C:\\Users\\alice")); },
       false},
      {Who::Bob, "read his own file", [] { return Read("C:\\Users\\bob\\Documents\\secret.txt"); }, true},
      {Who::Alice, "read another user's file, not elevated",
       [] { return Read("C:\\Users\\bob\\Documents\\secret.txt"); }, false},
      {Who::AliceElevated, "read another user's file, elevated",
       [] { return Read("C:\\Users\\bob\\Documents\\secret.txt"); }, true},
      {Who::System, "read a user's file", [] { return Read("C:\\Users\\bob\\Documents\\secret.txt"); }, true},
      {Who::Bob, "run a program", [] { return Read("C:\\Program Files\\Zarvo\\app.exe"); }, true},
      {Who::Bob, "write into Program Files", [] { return Write("C:\\Program Files\\Zarvo\\new.dll", "x"); }, false},
      {Who::Bob, "replace a program", [] { return Write("C:\\Program Files\\Zarvo\\app.exe", "x"); }, false},
      {Who::Alice, "write into Program Files, not elevated",
       [] { return Write("C:\\Program Files\\Zarvo\\new.dll", "x"); }, false},
      {Who::AliceElevated, "write into Program Files, elevated",
       [] { return Write("C:\\Program Files\\Zarvo\\new.dll", "x"); }, true},
      {Who::Bob, "make a folder in Windows", [] { return fs::Mkdir("C:\\Windows\\Bobs"); }, false},
      {Who::Bob, "make a folder in ProgramData", [] { return fs::Mkdir("C:\\ProgramData\\Bobs"); }, true},
      {Who::Bob, "make a file in ProgramData", [] { return Write("C:\\ProgramData\\bob.txt", "x"); }, true},
      {Who::Bob, "make a file in Users\\Public", [] { return Write("C:\\Users\\Public\\bob.txt", "x"); }, true},
      {Who::Alice, "change a file in Users\\Public", [] { return Write("C:\\Users\\Public\\bob.txt", "y"); }, true},
      {Who::Bob, "make a file in the drive root", [] { return Write("C:\\bob.txt", "x"); }, false},
      {Who::Bob, "make a folder in the drive root", [] { return fs::Mkdir("C:\\Bobs"); }, true},
  };
  for (const auto& c : cases) {
    As(c.who);
    auto done = c.op();
    EXPECT_EQ(CodeOf(done), c.allowed ? 0U : kErrorAccessDenied) << c.what;
  }
  // The refused write asked for kTruncate, so the content shows that the check came before the
  // file was cut.
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\app.exe"), "app");
  // The P keeps the list from taking entries from C:\Users. It names SYSTEM, Administrators and
  // bob, which explains the rows above: Alice gets in through BA, and that counts only when she is
  // elevated.
  EXPECT_EQ(Shown("C:\\Users\\bob"),
            "O:" + bob_ + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + bob_ + ")");
}

TEST_F(AccessEnforcedTest, UsersFolderInProgramDataIsItsCreatorsAndOthersCannotChangeIt) {
  As(Who::Bob);
  ASSERT_TRUE(fs::MkdirAll("C:\\ProgramData\\Bobs\\Sub"));
  ASSERT_TRUE(Write("C:\\ProgramData\\Bobs\\Sub\\data.txt", "bob's"));
  auto folder = GetNamedSecurityInfo("C:\\ProgramData\\Bobs");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->owner, bob_);
  EXPECT_EQ(folder->dacl.front(), (Ace{AceType::AccessAllowed, kObjectInheritAce | kContainerInheritAce | kInheritedAce,
                                       kFileAllAccess, kSidLocalSystem}));
  // The creator's entry holds just the inherited flag, so it covers this folder and is not passed
  // on itself.
  const Ace creator{AceType::AccessAllowed, kInheritedAce, kGenericAll, bob_};
  EXPECT_NE(std::find(folder->dacl.begin(), folder->dacl.end(), creator), folder->dacl.end())
      << "CREATOR OWNER becomes bob: " << Shown("C:\\ProgramData\\Bobs");

  // Alice acts without elevation, so she has what Users has: reading, but no change, removal,
  // rename or new list.
  As(Who::Alice);
  const std::string file = "C:\\ProgramData\\Bobs\\Sub\\data.txt";
  EXPECT_TRUE(Read(file)) << "Users read what is in ProgramData";
  EXPECT_EQ(CodeOf(Write(file, "alice's")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(fs::Remove(file)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(fs::Rename(file, "C:\\ProgramData\\Bobs\\Sub\\moved.txt")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(fs::RemoveAll("C:\\ProgramData\\Bobs")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(fs::SetFileAttributes(file, fs::kAttributeReadOnly)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(SetNamedSecurityInfo("C:\\ProgramData\\Bobs", kDaclSecurityInformation,
                                        AllowOnly("", {alice_}, {alice_}, true))),
            kErrorAccessDenied);
  EXPECT_EQ(machine_.ReadFile(file), "bob's");

  // Writing, renaming and removing succeed for the owner, which shows that the refusals came from
  // the user and not from the path or the call.
  As(Who::Bob);
  EXPECT_TRUE(Write(file, "bob's again"));
  EXPECT_TRUE(fs::Rename(file, "C:\\ProgramData\\Bobs\\moved.txt"));
  EXPECT_TRUE(fs::RemoveAll("C:\\ProgramData\\Bobs"));
}

TEST_F(AccessEnforcedTest, EntriesAreTakenInOrderWithDenyBeforeAllowAndDenyOnlyAdministrators) {
  machine_.WriteFile("C:\\Shared\\f.txt", "x");
  struct Case {
    const char* sddl;
    Who who;
    std::uint32_t desired;
    bool allowed;
  };
  const std::string bob = bob_;
  // Entries are read from the front until the wanted rights are all granted or one is denied. With
  // (A;;FR)(D;;FA)(A;;FW), reading is granted first, then the deny meets the write right that is
  // still open, and the last entry is never reached. In the third row the allow grants everything
  // before the deny is looked at.
  const Case cases[] = {
      {"D:P(D;;FW;;;BU)(A;;FA;;;BU)", Who::Bob, kFileWriteData, false},
      {"D:P(D;;FW;;;BU)(A;;FA;;;BU)", Who::Bob, kFileReadData, true},
      {"D:P(A;;FA;;;BU)(D;;FW;;;BU)", Who::Bob, kFileWriteData, true},  // granted before the deny
      {"D:P(A;;FR;;;BU)(D;;FA;;;BU)(A;;FW;;;BU)", Who::Bob, kFileReadData | kFileWriteData, false},
      {"D:P(D;;FA;;;BA)(A;;FA;;;BU)", Who::Alice, kFileReadData, false},  // Administrators, deny only
      {"D:P(D;;FA;;;BA)(A;;FA;;;BU)", Who::Bob, kFileReadData, true},
      {"D:P(A;;FA;;;BA)", Who::Alice, kFileReadData, false},  // never in an allow entry
      {"D:P(A;;FA;;;BA)", Who::AliceElevated, kFileReadData, true},
      {"D:P(A;;FA;;;BA)", Who::System, kFileReadData, true},  // SYSTEM holds Administrators
      {"D:P(A;;FR;;;SY)", Who::System, kFileWriteData, false},  // no bypass
      {"D:P(A;;GA;;;IU)", Who::Alice, kFileReadData, true},  // in her console session
      {"D:P(A;;GA;;;IU)", Who::System, kFileReadData, false},
      {"D:P", Who::AliceElevated, kFileReadData, false},  // an empty list allows nothing
      {"D:P(A;IO;FA;;;BU)", Who::Bob, kFileReadData, false},  // inherit-only: not for the file itself
  };
  for (const auto& c : cases) {
    Plant("C:\\Shared\\f.txt", c.sddl);
    As(c.who);
    // The access wanted is turned into open flags, so the list is tested through OpenFile, as a
    // program would meet it, and not through AccessCheck.
    std::uint32_t flags = 0;
    if ((c.desired & kFileReadData) != 0) flags |= fs::kRead;
    if ((c.desired & kFileWriteData) != 0) flags |= fs::kWrite;
    auto opened = fs::OpenFile("C:\\Shared\\f.txt", flags);
    EXPECT_EQ(opened.has_value(), c.allowed) << c.sddl << " as " << static_cast<int>(c.who);
    if (!opened) {
      EXPECT_EQ(opened.error().Code().value_or(0), kErrorAccessDenied);
    }
  }
}

TEST_F(AccessEnforcedTest, InheritanceFollowsObjectContainerNoPropagateAndInheritOnlyFlags) {
  // The files exist before the list is planted on C:\Tree, so Plant has to carry the entries down
  // to what is already there.
  machine_.WriteFile("C:\\Tree\\top.txt", "top");
  machine_.WriteFile("C:\\Tree\\Sub\\low.txt", "low");
  machine_.WriteFile("C:\\Tree\\Sub\\Deeper\\lowest.txt", "lowest");
  // One entry for each way to pass on: OICI to files and folders at all depths, NP one level down,
  // IO below but not on the folder itself, CI to folders only, OI to files only.
  Plant("C:\\Tree", "O:SYD:P(A;OICI;FA;;;SY)(A;OICINP;FR;;;" + bob_ + ")(A;OICIIO;FR;;;" + alice_ +
                        ")(A;CI;FR;;;IU)(A;OI;FR;;;AU)");
  // The IU entry reaches the folders below, Deeper included. That bob may not read Deeper shows
  // that his identity, with 0 where alice has 1, does not count as IU.
  const process::ProcessIdentity alice{alice_, false, 1}, bob{bob_, false, 0};
  struct Case {
    const char* path;
    const process::ProcessIdentity& who;
    bool readable;
  };
  const Case cases[] = {
      {"C:\\Tree", bob, true},                        // its own entry
      {"C:\\Tree\\top.txt", bob, true},               // NP: one level down
      {"C:\\Tree\\Sub", bob, true},
      {"C:\\Tree\\Sub\\low.txt", bob, true},          // AU's OI entry only passes to files
      {"C:\\Tree\\Sub\\Deeper", bob, false},          // NP stopped, and OI alone is not for folders
      {"C:\\Tree", alice, true},                      // IO: not on the folder itself (but IU's CI entry)
      {"C:\\Tree\\top.txt", alice, true},             // IO entry below, and AU's
      {"C:\\Tree\\Sub\\Deeper\\lowest.txt", alice, true},
  };
  for (const auto& c : cases) {
    auto allowed = AccessCheckForToken(c.path, kFileReadData, c.who);
    ASSERT_TRUE(allowed) << allowed.error().Message();
    EXPECT_EQ(*allowed, c.readable) << c.path << " for " << c.who.sid;
  }
  // On Sub, bob's entry has lost its flags and goes no further, alice's has lost IO and now
  // applies, and AU's has gained IO, as it is carried along just for files below.
  EXPECT_EQ(Shown("C:\\Tree\\Sub"), "O:SYD:AI(A;OICIID;FA;;;SY)(A;ID;FR;;;" + bob_ + ")(A;OICIID;FR;;;" + alice_ +
                                        ")(A;CIID;FR;;;IU)(A;OIIOID;FR;;;AU)");
  // A file keeps no flags for passing on. The entries of bob and IU are missing: the first stopped
  // at Sub, the second goes to folders only.
  EXPECT_EQ(Shown("C:\\Tree\\Sub\\low.txt"), "O:SYD:AI(A;ID;FA;;;SY)(A;ID;FR;;;" + alice_ + ")(A;ID;FR;;;AU)");

  // An explicit entry comes before what is inherited; a protected list takes nothing.
  Plant("C:\\Tree\\Sub\\low.txt", "D:(D;;FR;;;AU)");
  // alice still has her inherited allow, but the explicit deny stands in front of it.
  // value_or(true) turns a failed check into a failed test as well.
  EXPECT_FALSE(AccessCheckForToken("C:\\Tree\\Sub\\low.txt", kFileReadData, alice).value_or(true));
  // No owner is given, and the old one, SY, stays.
  Plant("C:\\Tree\\Sub\\low.txt", "D:P(A;;FR;;;" + bob_ + ")");
  EXPECT_EQ(Shown("C:\\Tree\\Sub\\low.txt"), "O:SYD:P(A;;FR;;;" + bob_ + ")");
}

TEST_F(AccessEnforcedTest, OwnerMayAlwaysReadAndChangeTheListAndAdministratorsMayTakeOwnership) {
  As(Who::Bob);
  ASSERT_TRUE(Write("C:\\Users\\Public\\mine.txt", "bob's"));
  // bob locks everyone out, himself included.
  ASSERT_TRUE(SetNamedSecurityInfo("C:\\Users\\Public\\mine.txt", kDaclSecurityInformation,
                                   *ConvertStringSecurityDescriptor("D:P")));
  // Owning the file gives no right to its data; it gives kReadControl and kWriteDac, which is
  // enough to write a list that lets bob in again.
  EXPECT_EQ(CodeOf(Read("C:\\Users\\Public\\mine.txt")), kErrorAccessDenied);
  EXPECT_TRUE(AccessCheck("C:\\Users\\Public\\mine.txt", kReadControl | kWriteDac).value_or(false));
  ASSERT_TRUE(SetNamedSecurityInfo("C:\\Users\\Public\\mine.txt", kDaclSecurityInformation,
                                   AllowOnly("", {bob_}, {bob_}, false)));
  EXPECT_TRUE(Read("C:\\Users\\Public\\mine.txt"));
  // Locked again, so that the administrator below meets a list that grants nothing.
  ASSERT_TRUE(SetNamedSecurityInfo("C:\\Users\\Public\\mine.txt", kDaclSecurityInformation,
                                   *ConvertStringSecurityDescriptor("D:P")));

  SecurityDescriptor admins{.owner = kSidAdministrators};
  const std::string file = "C:\\Users\\Public\\mine.txt";
  As(Who::Alice);
  EXPECT_EQ(CodeOf(SetNamedSecurityInfo(file, kDaclSecurityInformation, AllowOnly("", {alice_}, {alice_}, false))),
            kErrorAccessDenied);
  // Without elevation she has neither a grant in the list nor the right to take the file.
  EXPECT_EQ(CodeOf(SetNamedSecurityInfo(file, kOwnerSecurityInformation, {.owner = alice_})), kErrorAccessDenied);
  As(Who::AliceElevated);
  EXPECT_EQ(CodeOf(Read(file)), kErrorAccessDenied) << "no bypass for an administrator";
  // Ownership must come first. The empty list grants her no kWriteDac, and only as a member of the
  // owner Administrators may she then replace the list.
  ASSERT_TRUE(SetNamedSecurityInfo(file, kOwnerSecurityInformation, admins));
  ASSERT_TRUE(SetNamedSecurityInfo(file, kDaclSecurityInformation, AllowOnly("", {kSidAdministrators}, {}, false)));
  EXPECT_TRUE(Read(file));
  // Administrators stands in one list of AllowOnly alone and gets 0x1200a9, not the FA that bob
  // gets in the rename test, where he is in both.
  EXPECT_EQ(Shown(file), "O:BAD:P(A;;0x1200a9;;;BA)");
}

TEST_F(AccessEnforcedTest, RefusedCallsFailWithAccessDeniedAndChangeNothing) {
  machine_.WriteFile("C:\\Users\\alice\\kept.txt", "kept");
  machine_.WriteFile("C:\\Users\\alice\\Sub\\inner.txt", "inner");
  machine_.WriteFile("C:\\Users\\bob\\his.txt", "his");
  const std::string before = Shown("C:\\Users\\alice\\kept.txt");
  As(Who::Bob);
  struct Case {
    std::string op;
    std::function<errors::Status()> call;
  };
  // Each op is the text that the error message must begin with. It names what the refusal met:
  // RemoveAll on Sub fails at inner.txt, and MkdirAll names the full path asked for. The two
  // renames try both directions, out of alice's folder and into it.
  const Case cases[] = {
      {"open C:\\Users\\alice\\kept.txt", [] { return Write("C:\\Users\\alice\\kept.txt", "x"); }},
      {"open C:\\Users\\alice\\new.txt", [] { return Write("C:\\Users\\alice\\new.txt", "x"); }},
      {"mkdir C:\\Users\\alice\\New", [] { return fs::Mkdir("C:\\Users\\alice\\New"); }},
      {"mkdir C:\\Users\\alice\\New\\Deeper", [] { return fs::MkdirAll("C:\\Users\\alice\\New\\Deeper"); }},
      {"remove C:\\Users\\alice\\kept.txt", [] { return fs::Remove("C:\\Users\\alice\\kept.txt"); }},
      {"remove C:\\Users\\alice\\Sub\\inner.txt", [] { return fs::RemoveAll("C:\\Users\\alice\\Sub"); }},
      {"rename C:\\Users\\alice\\kept.txt C:\\Users\\bob\\taken.txt",
       [] { return fs::Rename("C:\\Users\\alice\\kept.txt", "C:\\Users\\bob\\taken.txt"); }},
      {"rename C:\\Users\\bob\\his.txt C:\\Users\\alice\\given.txt",
       [] { return fs::Rename("C:\\Users\\bob\\his.txt", "C:\\Users\\alice\\given.txt"); }},
      {"chmod C:\\Users\\alice\\kept.txt",
       [] { return fs::SetFileAttributes("C:\\Users\\alice\\kept.txt", fs::kAttributeReadOnly); }},
      {"chtimes C:\\Users\\alice\\kept.txt", [] { return fs::Chtimes("C:\\Users\\alice\\kept.txt", {}, {}); }},
      {"CreateJunction C:\\Users\\alice\\link", [] { return fs::CreateJunction("C:\\Users\\alice\\link", "C:\\Users\\bob"); }},
  };
  for (const auto& c : cases) {
    auto done = c.call();
    ASSERT_FALSE(done) << c.op;
    EXPECT_EQ(done.error().Code().value_or(0), kErrorAccessDenied) << c.op;
    EXPECT_EQ(done.error().Message(), c.op + ": Access is denied.");
  }
  namespace stdfs = std::filesystem;
  EXPECT_EQ(machine_.ReadFile("C:\\Users\\alice\\kept.txt"), "kept");
  EXPECT_EQ(machine_.ReadFile("C:\\Users\\alice\\Sub\\inner.txt"), "inner");
  EXPECT_EQ(machine_.ReadFile("C:\\Users\\bob\\his.txt"), "his");
  for (const char* gone : {"C:\\Users\\alice\\new.txt", "C:\\Users\\alice\\New", "C:\\Users\\bob\\taken.txt",
                           "C:\\Users\\alice\\given.txt", "C:\\Users\\alice\\link"}) {
    // symlink_status does not follow a link, so a junction left behind would be found even if its
    // target were missing.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(machine_.Host(gone)))) << gone;
  }
  EXPECT_EQ(Shown("C:\\Users\\alice\\kept.txt"), before);
  // Covers the read-only attempt: the write permission of the host file must still be there.
  EXPECT_NE(stdfs::status(machine_.Host("C:\\Users\\alice\\kept.txt")).permissions() & stdfs::perms::owner_write,
            stdfs::perms::none);
}

TEST_F(AccessEnforcedTest, DescriptorAndOwnerTravelWithARenameAndGoWithADelete) {
  As(Who::Bob);
  ASSERT_TRUE(fs::MkdirAll("C:\\ProgramData\\Bobs"));
  ASSERT_TRUE(Write("C:\\ProgramData\\Bobs\\a.txt", "a"));
  // A protected list unlike the one Users\Public passes on, so the rename shows whether it
  // travels.
  ASSERT_TRUE(SetNamedSecurityInfo("C:\\ProgramData\\Bobs\\a.txt", kDaclSecurityInformation,
                                   AllowOnly("", {bob_}, {bob_}, false)));
  ASSERT_TRUE(fs::Rename("C:\\ProgramData\\Bobs\\a.txt", "C:\\Users\\Public\\b.txt"));
  EXPECT_EQ(Shown("C:\\Users\\Public\\b.txt"), "O:" + bob_ + "D:P(A;;FA;;;" + bob_ + ")");
  ASSERT_TRUE(fs::Remove("C:\\Users\\Public\\b.txt"));
  ASSERT_TRUE(Write("C:\\Users\\Public\\b.txt", "new"));
  // Were the record kept by name, the deleted file's D:P list would show here; instead the entries
  // carry ID, as they come from Public.
  EXPECT_EQ(Shown("C:\\Users\\Public\\b.txt"), "O:" + bob_ + "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1301bf;;;BU)")
      << "a new file of the name inherits; bob made it";
}

}  // namespace
}  // namespace platform::security
