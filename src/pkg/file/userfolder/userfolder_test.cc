// The folders of a user's own profile as SYSTEM may use them, on a simulated
// machine with alice (an administrator) and bob (a standard user).
#include "pkg/file/userfolder/userfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"

namespace userfolder {
namespace {

using localpath::LPath;

// Alice is in both lists while bob is only a user, which gives the tests an administrator and a
// standard account to set against each other.
testing_support::ScratchMachine MakeMachine() {
  platform::machine::CreateOptions options;
  options.users = {"alice", "bob"};
  options.admins = {"alice"};
  return testing_support::ScratchMachine(options);
}

// Reads the machine's saved state afresh and looks the account up by name. A failed load is
// recorded with EXPECT, since gtest's ASSERT macros work only in functions returning void; the
// caller then carries on with an empty SID, as it does for an unknown name.
std::string SidOf(const testing_support::ScratchMachine& machine, std::string_view name) {
  auto info = platform::machine::Load(machine.Root());
  EXPECT_TRUE(info) << info.error().Message();
  const auto* account = info ? info->FindAccountByName(name) : nullptr;
  return account == nullptr ? std::string() : account->sid;
}

// The check works on path text alone, so no machine is set up and none of these folders has to
// exist.
TEST(CheckInProfile, OnlyFoldersOfTheProfileByNameOnItsDriveAreIn) {
  const LPath profile = LPath::FromRaw("C:/Users/bob");
  struct Case {
    std::string folder;
    bool in;
  };
  // Names compare without regard to case and by whole components: "bobby" begins with "bob" but is
  // another folder. Spellings that could be normalised into the profile, such as "/./", "//" or a
  // "//?/" prefix, are refused rather than cleaned up, so the accepted text is already plain.
  const std::vector<Case> cases{
      {"C:/Users/bob/AppData/Roaming/Brand/ServiceDiscovery", true},
      {"c:/users/BOB/AppData", true},
      {"C:/Users/bob", true},
      {"C:/Users/bob/", true},
      {"C:/Windows/System32", false},
      {"C:/Users/alice/Documents", false},
      {"C:/Users/bobby/sd", false},
      {"C:/Users", false},
      {"C:/", false},
      {"//fileserver/drop/sd", false},
      {"//?/C:/Users/bob/sd", false},
      {"//./C:/Users/bob/sd", false},
      {"C:/Users/bob/../alice/Documents", false},
      {"C:/Users/bob/./sd", false},
      {"C:/Users/bob//sd", false},
      {"C:/Users/bob/sd:stream", false},
      {"C:/Users/bob/a\\..\\..\\alice", false},
      {"D:/Users/bob/sd", false},
      {"Users/bob/sd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = CheckInProfile(profile, LPath::FromRaw(c.folder));
    EXPECT_EQ(checked.has_value(), c.in) << c.folder;
    if (!checked) {
      EXPECT_TRUE(checked.error().Is(kErrNotUsersOwn)) << checked.error().Message();
    }
  }
  // With "C:/" as the profile, each folder on the drive would count as inside it, so such a
  // profile is refused even for a folder that lies below it.
  EXPECT_FALSE(CheckInProfile(LPath::FromRaw("C:/"), LPath::FromRaw("C:/Users/bob"))) << "a drive's root is no profile";
}

// What bob's hive could name as his discovery folder, judged by SYSTEM.
TEST(OpenUsersFolder, SystemOpensOnlyAFolderOfBobsOwnProfileThatIsHis) {
  const auto machine = MakeMachine();
  const std::string bob = SidOf(machine, "bob");
  const std::string alice = SidOf(machine, "alice");
  const std::string own = "C:\\Users\\bob\\AppData\\Roaming\\Brand\\ServiceDiscovery";
  // The acting account decides whose folders the next calls make, so the order of the RunAs blocks
  // matters. Bob goes first and makes the path down to his own folder; the later accounts then add
  // folders beside it.
  machine.RunAs(bob, false);
  ASSERT_TRUE(platform::fs::MkdirAll(own));
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Users\\bob\\AppData\\Roaming\\Other"));
  // Bob makes the link himself, so the junction cases differ from his own folder by where the path
  // leads, not by who created it.
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Users\\bob\\AppData\\Roaming\\Linked", "C:\\Users\\alice\\Documents"));
  machine.RunAs(alice, true);
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Users\\bob\\AppData\\Roaming\\MadeElevated"));
  machine.RunAs(platform::machine::kSystemSid, true);
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Users\\bob\\AppData\\Roaming\\Systems"));
  // The junction's target gets a real "sd" folder, so that "Linked\sd" leads to something that
  // exists and its refusal cannot be a mere not-found.
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Users\\alice\\Documents\\sd"));
  std::filesystem::create_directories(machine.Root() / "shares" / "fileserver" / "drop" / "sd");
  // "O:" is the owner part of a security descriptor string. Bob made this folder, and only its
  // owner is changed to alice, so the case isolates ownership from location.
  ASSERT_TRUE(platform::security::SetFileSecurity(machine.Root(), "C:\\Users\\bob\\AppData\\Roaming\\Other",
                                                  "O:" + alice));

  struct Case {
    std::string name;
    std::string folder;
    bool opened;
  };
  const std::vector<Case> cases{
      {"bob's own", own, true},
      {"made by an elevated administrator", "C:\\Users\\bob\\AppData\\Roaming\\MadeElevated", true},
      {"System32", "C:\\Windows\\System32", false},
      {"alice's documents", "C:\\Users\\alice\\Documents\\sd", false},
      {"a share", "\\\\fileserver\\drop\\sd", false},
      {"a junction in bob's profile", "C:\\Users\\bob\\AppData\\Roaming\\Linked", false},
      {"below a junction in bob's profile", "C:\\Users\\bob\\AppData\\Roaming\\Linked\\sd", false},
      {"another account's folder in bob's profile", "C:\\Users\\bob\\AppData\\Roaming\\Other", false},
      {"SYSTEM's folder in bob's profile", "C:\\Users\\bob\\AppData\\Roaming\\Systems", false},
  };
  // The last RunAs above chose SYSTEM, so each Open here runs as SYSTEM on bob's behalf.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = localpath::NewFromPublicString(c.folder);
    // Parsing has to succeed for the refused folders too; otherwise a case could pass without Open
    // having judged the path.
    ASSERT_TRUE(path) << path.error().Message();
    auto opened = Open(bob, *path);
    EXPECT_EQ(opened.has_value(), c.opened) << (opened ? "" : opened.error().Message());
    if (!opened) {
      EXPECT_TRUE(opened.error().Is(kErrNotUsersOwn)) << opened.error().Message();
    }
  }
}

TEST(OpenUsersFolder, AMissingFolderIsNotFoundAndAnAccountWithoutProfileIsRefused) {
  const auto machine = MakeMachine();
  machine.RunAs(platform::machine::kSystemSid, true);
  // The folder lies inside bob's profile by name, so what is reported is its absence. Callers can
  // thus tell "not there yet" from "not his".
  auto missing = Open(SidOf(machine, "bob"), LPath::FromRaw("C:/Users/bob/AppData/Roaming/None/sd"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error())) << missing.error().Message();
  EXPECT_FALSE(missing.error().Is(kErrNotUsersOwn));

  // The folder is bob's own profile in both calls below, so the refusal comes from the SID: first
  // a well-formed one that no account has, then text holding backslashes and "..".
  auto unknown = Open("S-1-5-21-1-2-3-4444", LPath::FromRaw("C:/Users/bob"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(kErrNotUsersOwn)) << unknown.error().Message();
  auto invalid = Open("S-1-5-21-1\\..\\x", LPath::FromRaw("C:/Users/bob"));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().Is(kErrNotUsersOwn)) << invalid.error().Message();
}

}  // namespace
}  // namespace userfolder
