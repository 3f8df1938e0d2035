// Who may read and write which hive, HKCU and HKCR mapping, and the registry
// a new machine starts with.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/win32_error.h"
#include "simcontrol/registry.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"

namespace platform::registry {
namespace {

constexpr std::string_view kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Nullopt stands for success, so one EXPECT_EQ can check either outcome, and a table of cases can
// hold both.
template <typename T>
std::optional<std::uint32_t> CodeOf(const T& r) {
  return r ? std::nullopt : r.error().Code();
}

// Each test gets a scratch machine of its own with the accounts alice and bob. Until a test calls
// RunAs, calls run as alice, whose hive is loaded from the start; bob's is not.
class RegistryAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    // A copy taken before the test body runs: accounts added later, such as carol below, are not
    // in it.
    info_ = *info;
    alice_ = info_.FindAccountByName("alice")->sid;
    bob_ = info_.FindAccountByName("bob")->sid;
  }

  // The subkeys of HKU, read as the current identity.
  static std::vector<std::string> LoadedHives() {
    // Opening HKU needs no rights, as no user's SID is attached to the list itself. A failure
    // comes back as a one-element list, so the comparison in the test fails and prints the
    // message.
    auto users = Key::OpenKey(HKU, "", KEY_READ);
    if (!users) return {users.error().Message()};
    auto hives = users->ReadSubKeyNames();
    return hives ? *hives : std::vector<std::string>{hives.error().Message()};
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  machine::MachineInfo info_;
  std::string alice_, bob_;
};

TEST_F(RegistryAccessTest, HkcuIsTheCallersOwnHiveAndFollowsTheIdentity) {
  // ASSERT leaves only the lambda, so after a failed write the test goes on to the reads, which
  // then fail as well.
  auto write = [](std::string_view text) {
    auto key = Key::CreateKey(HKCU, "Software\\Kestrune", KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue("Who", text));
  };
  write("alice");
  // Bob's hive is not loaded yet. CreateKey on HKCU loads it before the path is walked, which a
  // path through HKU would not do.
  machine_.RunAs(bob_, false);
  write("bob");

  // SYSTEM counts as privileged without elevation, so it can read both hives through HKU and show
  // that each text landed under its writer's SID.
  machine_.RunAs(machine::kSystemSid, false);
  for (const auto& [sid, who] : {std::pair{alice_, "alice"}, std::pair{bob_, "bob"}}) {
    auto key = Key::OpenKey(HKU, sid + "\\Software\\Kestrune", KEY_READ);
    ASSERT_TRUE(key) << who;
    EXPECT_EQ(key->GetStringValue("Who").value(), who);
  }
  // SYSTEM's own HKCU is HKU\S-1-5-18 and holds neither.
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCU, "Software\\Kestrune", KEY_READ)), kErrorFileNotFound);
}

// Runs the same calls as four callers. Reading HKLM works for each of them; writing needs
// elevation or SYSTEM, and being an administrator is not enough.
TEST_F(RegistryAccessTest, MachineHiveIsReadByAllAndWrittenByElevatedOrSystem) {
  machine_.RunAs(machine::kSystemSid, false);
  ASSERT_TRUE(Key::CreateKey(HKLM, "SOFTWARE\\Kestrune\\Services\\Update", KEY_ALL_ACCESS));

  struct Case {
    const char* who;
    bool elevated;
    bool may_write;
  };
  const Case cases[] = {
      {"alice", false, false},  // an administrator, not elevated
      {"bob", false, false},
      {"alice", true, true},
      {"SYSTEM", false, true},
  };
  for (const auto& c : cases) {
    std::string sid = c.who == std::string_view("SYSTEM") ? machine::kSystemSid
                                                           : info_.FindAccountByName(c.who)->sid;
    machine_.RunAs(sid, c.elevated);
    SCOPED_TRACE(fmt::format("{} elevated={}", c.who, c.elevated));
    // Nullopt is what CodeOf gives for success, so the calls below need no branch for callers that
    // may write.
    const std::optional<std::uint32_t> denied =
        c.may_write ? std::nullopt : std::optional<std::uint32_t>(kErrorAccessDenied);

    EXPECT_TRUE(Key::OpenKey(HKLM, "SOFTWARE\\Kestrune\\Services\\Update", KEY_READ));
    EXPECT_EQ(CodeOf(Key::OpenKey(HKLM, "SOFTWARE\\Kestrune\\Services\\Update", KEY_ALL_ACCESS)),
              denied);
    // The key exists, so nothing has to be created; the refusal comes from asking for
    // KEY_SET_VALUE. In the next two calls KEY_READ is harmless, and it is creating the missing
    // key that is refused.
    EXPECT_EQ(CodeOf(Key::CreateKey(HKLM, "SOFTWARE\\Kestrune\\Services\\Update", KEY_SET_VALUE)),
              denied);
    EXPECT_EQ(CodeOf(Key::CreateKey(HKLM, "SOFTWARE\\Kestrune\\New", KEY_READ)), denied);
    EXPECT_EQ(CodeOf(Key::CreateKey(HKCR, ".kst", KEY_READ)), denied);
    if (c.may_write) {
      // Removes what this row created, so that the next row again finds both keys missing.
      EXPECT_TRUE(DeleteKey(HKLM, "SOFTWARE\\Kestrune\\New"));
      EXPECT_TRUE(DeleteKey(HKCR, ".kst"));
    } else {
      EXPECT_EQ(CodeOf(DeleteKey(HKLM, "SOFTWARE\\Kestrune\\Services\\Update")), kErrorAccessDenied);
      EXPECT_EQ(CodeOf(DeleteTree(HKLM, "SOFTWARE\\Kestrune")), kErrorAccessDenied);
      // Nothing was created by the refused calls.
      EXPECT_EQ(CodeOf(Key::OpenKey(HKLM, "SOFTWARE\\Kestrune\\New", KEY_READ)), kErrorFileNotFound);
    }
  }
}

TEST_F(RegistryAccessTest, HkcrIsTheMachinesClasses) {
  machine_.RunAs(machine::kSystemSid, false);
  auto key = Key::CreateKey(HKCR, ".kst", KEY_ALL_ACCESS);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->first.SetStringValue("", "Kestrune.File"));
  // The other spelling, .KST for .kst, also checks that key names are looked up without regard to
  // case.
  auto seen = Key::OpenKey(HKLM, "Software\\Classes\\.KST", KEY_READ);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->GetStringValue("").value(), "Kestrune.File");
}

// Follows one key, .kst, that exists in both hives with different values and subkeys: first merged
// reading, then writing, then deleting as alice without and with elevation.
TEST_F(RegistryAccessTest, HkcrMergesTheUsersClassesOverTheMachines) {
  machine_.RunAs(machine::kSystemSid, false);
  {
    auto key = Key::CreateKey(HKLM, "SOFTWARE\\Classes\\.kst", KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->first.SetStringValue("", "Machine.File"));
    ASSERT_TRUE(key->first.SetStringValue("Shared", "machine"));
    ASSERT_TRUE(Key::CreateKey(key->first, "ShellNew", KEY_READ));
  }
  machine_.RunAs(alice_, false);
  {
    // The handle keeps KEY_CREATE_SUB_KEY through KEY_ALL_ACCESS; without it OpenWithList could
    // not be created below it.
    auto key = Key::CreateKey(HKCU, "Software\\Classes\\.KST", KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->first.SetStringValue("", "Alice.File"));
    ASSERT_TRUE(Key::CreateKey(key->first, "OpenWithList", KEY_READ));
  }

  // Her value wins, the machine's fill in, the subkeys of both are listed.
  auto merged = Key::OpenKey(HKCR, ".kst", KEY_READ);
  ASSERT_TRUE(merged) << merged.error().Message();
  EXPECT_EQ(merged->GetStringValue("").value(), "Alice.File");
  EXPECT_EQ(merged->GetStringValue("Shared").value(), "machine");
  EXPECT_EQ(merged->ReadValueNames().value(), (std::vector<std::string>{"", "Shared"}));
  EXPECT_EQ(merged->ReadSubKeyNames().value(), (std::vector<std::string>{"OpenWithList", "ShellNew"}));
  // One subkey comes from each hive, so 1 + 1 = 2; counting her key alone would give 1.
  EXPECT_EQ(merged->Stat().value().sub_key_count, 2u);
  // The same through a handle of HKCR itself.
  auto root = Key::OpenKey(HKCR, "", KEY_READ);
  ASSERT_TRUE(root);
  EXPECT_EQ(Key::OpenKey(*root, ".kst", KEY_READ)->GetStringValue("").value(), "Alice.File");
  // ShellNew is only in the machine's hive. It is found because a handle opened through HKCR
  // remembers its path below Classes, and the joined path is looked up again in both hives.
  EXPECT_TRUE(Key::OpenKey(*root, ".kst\\ShellNew", KEY_READ));

  // Values are written to her key; the machine's stays as it was.
  auto mine = Key::CreateKey(HKCR, ".kst", KEY_ALL_ACCESS);
  ASSERT_TRUE(mine) << mine.error().Message();
  // True means the key already existed. The handle stands for her own key, so she gets write
  // access without elevation.
  EXPECT_TRUE(mine->second);
  ASSERT_TRUE(mine->first.SetStringValue("Shared", "alice"));
  EXPECT_EQ(Key::OpenKey(HKCU, "Software\\Classes\\.kst", KEY_READ)->GetStringValue("Shared").value(), "alice");
  EXPECT_EQ(Key::OpenKey(HKLM, "SOFTWARE\\Classes\\.kst", KEY_READ)->GetStringValue("Shared").value(),
            "machine");
  // A key only the machine has, and a new key, are the machine's to write.
  EXPECT_EQ(CodeOf(Key::CreateKey(HKCR, ".kst\\ShellNew", KEY_ALL_ACCESS)), kErrorAccessDenied);
  // Fresh is in neither hive, so it would be created in the machine's classes. That is refused
  // although only KEY_READ is asked for.
  EXPECT_EQ(CodeOf(Key::CreateKey(HKCR, ".kst\\Fresh", KEY_READ)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCR, ".kst\\Fresh", KEY_READ)), kErrorFileNotFound);

  // Bob has no classes of his own: he sees the machine's.
  machine_.RunAs(bob_, false);
  // Bob's hive is not even loaded here, and opening HKCR does not load it; the lookup simply goes
  // on without a user's key.
  EXPECT_EQ(Key::OpenKey(HKCR, ".kst", KEY_READ)->GetStringValue("").value(), "Machine.File");

  // Deleting takes her key first (never one with subkeys), then the machine's.
  machine_.RunAs(alice_, false);
  EXPECT_EQ(CodeOf(DeleteKey(HKCR, ".kst")), kErrorAccessDenied);
  // The order matters: OpenWithList has to go before DeleteKey accepts .kst. The machine's
  // ShellNew does not count, as only the children of the chosen key are checked.
  ASSERT_TRUE(DeleteKey(HKCR, ".kst\\OpenWithList"));
  ASSERT_TRUE(DeleteKey(HKCR, ".kst"));
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCU, "Software\\Classes\\.kst", KEY_READ)), kErrorFileNotFound);
  EXPECT_EQ(Key::OpenKey(HKCR, ".kst", KEY_READ)->GetStringValue("").value(), "Machine.File");
  // With her key gone the name means the machine's key, which she may not change unelevated.
  EXPECT_EQ(CodeOf(DeleteKey(HKCR, ".kst\\ShellNew")), kErrorAccessDenied);

  machine_.RunAs(alice_, true);
  // Elevated, the same two steps now work on the machine's key. After that neither hive has .kst,
  // and a further delete finds nothing.
  ASSERT_TRUE(DeleteKey(HKCR, ".kst\\ShellNew"));
  ASSERT_TRUE(DeleteKey(HKCR, ".kst"));
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCR, ".kst", KEY_READ)), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(DeleteKey(HKCR, ".kst")), kErrorFileNotFound);
}

TEST_F(RegistryAccessTest, HkcrCreatesBelowTheMachinesClassesEvenBelowAUsersKey) {
  machine_.RunAs(alice_, false);
  ASSERT_TRUE(Key::CreateKey(HKCU, "Software\\Classes\\CLSID\\{A}", KEY_READ));
  machine_.RunAs(alice_, true);
  // The handle stands for alice's key, the only {A} there is. KEY_CREATE_SUB_KEY is checked on
  // this handle, wherever the new key goes.
  auto parent = Key::OpenKey(HKCR, "CLSID\\{A}", KEY_READ | KEY_CREATE_SUB_KEY);
  ASSERT_TRUE(parent);
  auto created = Key::CreateKey(*parent, "InProcServer32", KEY_ALL_ACCESS);
  ASSERT_TRUE(created) << created.error().Message();
  // False means newly created. The whole path is made below the machine's Classes, so a second {A}
  // now exists there beside hers.
  EXPECT_FALSE(created->second);
  EXPECT_TRUE(Key::OpenKey(HKLM, "SOFTWARE\\Classes\\CLSID\\{A}\\InProcServer32", KEY_READ));
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCU, "Software\\Classes\\CLSID\\{A}\\InProcServer32", KEY_READ)),
            kErrorFileNotFound);
  auto read_only = Key::OpenKey(HKCR, "CLSID\\{A}", KEY_READ);
  // Elevation does not help: the handle was opened without KEY_CREATE_SUB_KEY, and that alone
  // refuses the call.
  EXPECT_EQ(CodeOf(Key::CreateKey(*read_only, "Other", KEY_READ)), kErrorAccessDenied);

  // SYSTEM's own classes are those of HKU\S-1-5-18.
  machine_.RunAs(machine::kSystemSid, false);
  ASSERT_TRUE(Key::CreateKey(HKU, std::string(machine::kSystemSid) + "\\Software\\Classes\\.sys", KEY_READ));
  // The key is already in SYSTEM's own hive, so CreateKey opens that one instead of making a
  // machine key, and the value shows up under HKCU.
  auto system = Key::CreateKey(HKCR, ".sys", KEY_ALL_ACCESS);
  ASSERT_TRUE(system);
  ASSERT_TRUE(system->first.SetStringValue("", "System.File"));
  EXPECT_EQ(Key::OpenKey(HKCU, "Software\\Classes\\.sys", KEY_READ)->GetStringValue("").value(), "System.File");
}

// The limit counts UTF-16 code units of one name, not bytes or the whole path: 254 letters and é
// take 256 bytes in UTF-8 but 255 units, and pass.
TEST_F(RegistryAccessTest, KeyNamesLongerThan255CharactersAreNotCreated) {
  machine_.RunAs(alice_, false);
  struct Case {
    std::string name;
    std::optional<std::uint32_t> code;
  };
  const Case cases[] = {
      {std::string(255, 'k'), std::nullopt},
      {std::string(254, 'k') + "\u00e9", std::nullopt},  // 255 UTF-16 code units in 256 bytes
      {std::string(256, 'k'), kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(Key::CreateKey(HKCU, "Software\\" + c.name + "\\Below", KEY_READ)), c.code) << c.name.size();
  }
  // Opening does not check the length; a name that cannot have been created is just not found.
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCU, "Software\\" + std::string(256, 'k'), KEY_READ)), kErrorFileNotFound);
}

TEST_F(RegistryAccessTest, AnotherUsersHiveIsClosedUnlessElevated) {
  machine_.RunAs(bob_, false);
  // Using HKCU loads bob's hive, and it stays loaded after the switch to alice. Otherwise her
  // calls would meet a missing key instead of a refusal.
  ASSERT_TRUE(Key::CreateKey(HKCU, "Software\\Kestrune", KEY_ALL_ACCESS));
  machine_.RunAs(alice_, false);
  const std::string bobs = bob_ + "\\Software\\Kestrune";
  EXPECT_EQ(CodeOf(Key::OpenKey(HKU, bobs, KEY_READ)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(Key::CreateKey(HKU, bobs + "\\Services", KEY_ALL_ACCESS)), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(DeleteTree(HKU, bobs)), kErrorAccessDenied);
  // Her own hive through HKU is hers.
  EXPECT_TRUE(Key::CreateKey(HKU, alice_ + "\\Software\\Kestrune", KEY_ALL_ACCESS));

  machine_.RunAs(alice_, true);
  auto key = Key::CreateKey(HKU, bobs + "\\Services\\WhereAreYou", KEY_ALL_ACCESS);
  ASSERT_TRUE(key);
  // False as soon as one key on the path had to be made; here both Services and WhereAreYou are
  // new.
  EXPECT_FALSE(key->second);
  EXPECT_TRUE(DeleteTree(HKU, bobs));
}

TEST_F(RegistryAccessTest, HiveRootsAndTopKeysAreFixed) {
  machine_.RunAs(machine::kSystemSid, false);
  // A user whose hive is not loaded: nothing can be created in it.
  EXPECT_EQ(CodeOf(Key::OpenKey(HKU, "S-1-5-21-9-9-9-1009", KEY_READ)), kErrorFileNotFound);
  // Even SYSTEM cannot add a key directly below HKU or HKLM. The missing SID would be such a key,
  // hence access denied here but file not found when opening.
  EXPECT_EQ(CodeOf(Key::CreateKey(HKU, "S-1-5-21-9-9-9-1009\\Software", KEY_ALL_ACCESS)),
            kErrorAccessDenied);
  EXPECT_EQ(CodeOf(Key::CreateKey(HKLM, "NewTop", KEY_ALL_ACCESS)), kErrorAccessDenied);
  // SOFTWARE and a user's hive root are both one level below a root, and deletion starts at the
  // second level.
  EXPECT_EQ(CodeOf(DeleteTree(HKLM, "SOFTWARE")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(DeleteTree(HKU, alice_)), kErrorAccessDenied);
  auto root = Key::OpenKey(HKLM, "", KEY_ALL_ACCESS);
  ASSERT_TRUE(root);
  // Opening the root with full access succeeds for SYSTEM; it is the write of a value that is
  // refused.
  EXPECT_EQ(CodeOf(root->SetStringValue("V", "x")), kErrorAccessDenied);
  EXPECT_TRUE(Key::OpenKey(HKLM, "SOFTWARE\\Classes", KEY_READ));
  EXPECT_TRUE(Key::OpenKey(HKLM, "SYSTEM", KEY_READ));
}

TEST_F(RegistryAccessTest, NewMachineHasTheProfileListAndTheLoggedOnUsersHive) {
  machine_.RunAs(bob_, false);  // readable by anyone
  auto list = Key::OpenKey(HKLM, kProfileList, KEY_READ);
  ASSERT_TRUE(list) << list.error().Message();
  auto sids = list->ReadSubKeyNames();
  ASSERT_TRUE(sids);
  for (const auto& account : info_.accounts) {
    // Accounts without a profile folder need no entry in the list; SYSTEM needs one in either
    // case.
    if (account.profile.empty() && account.sid != machine::kSystemSid) continue;
    EXPECT_NE(std::find(sids->begin(), sids->end(), account.sid), sids->end()) << account.sid;
  }
  EXPECT_NE(std::find(sids->begin(), sids->end(), machine::kSystemSid), sids->end());

  auto system = Key::OpenKey(*list, machine::kSystemSid, KEY_READ);
  ASSERT_TRUE(system);
  auto path = system->GetValue("ProfileImagePath");
  ASSERT_TRUE(path);
  // The type marks text with variables in it, and GetStringValue returns that text unexpanded,
  // with %systemroot% still in place.
  EXPECT_EQ(path->type, EXPAND_SZ);
  EXPECT_EQ(system->GetStringValue("ProfileImagePath").value(),
            "%systemroot%\\system32\\config\\systemprofile");
  auto alice = Key::OpenKey(*list, alice_, KEY_READ);
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->GetStringValue("ProfileImagePath").value(),
            info_.FindAccountByName("alice")->profile);

  // Only the hives of SYSTEM and of the user logged on are loaded.
  EXPECT_EQ(LoadedHives(), (std::vector<std::string>{machine::kSystemSid, alice_}));
}

// Without bob's hive, opening fails as not found and creating as denied. Logon brings the hive in,
// and what is written to it survives a logoff and a second logon.
TEST_F(RegistryAccessTest, LoggedOffUsersHiveIsAbsentAndComesBackWithItsContentAtLogon) {
  machine_.RunAs(machine::kSystemSid, false);
  EXPECT_EQ(CodeOf(Key::OpenKey(HKU, bob_ + "\\Software", KEY_READ)), kErrorFileNotFound);
  // Nobody makes an empty hive in its place.
  EXPECT_EQ(CodeOf(Key::CreateKey(HKU, bob_ + "\\Software\\Kestrune", KEY_ALL_ACCESS)), kErrorAccessDenied);

  ASSERT_TRUE(security::Logon(machine_.Root(), "bob"));
  // This key was not made by the test, so finding it shows that logon loads a hive with content
  // and not an empty one.
  EXPECT_TRUE(Key::OpenKey(HKU, bob_ + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings",
                           KEY_READ));
  auto key = Key::CreateKey(HKU, bob_ + "\\Software\\Kestrune", KEY_ALL_ACCESS);
  ASSERT_TRUE(key) << key.error().Message();
  ASSERT_TRUE(key->first.SetStringValue("Who", "bob"));

  ASSERT_TRUE(security::Logoff(machine_.Root(), "bob"));
  EXPECT_EQ(CodeOf(Key::OpenKey(HKU, bob_ + "\\Software\\Kestrune", KEY_READ)), kErrorFileNotFound);
  EXPECT_EQ(LoadedHives(), (std::vector<std::string>{machine::kSystemSid, alice_}));

  ASSERT_TRUE(security::Logon(machine_.Root(), "bob"));
  auto again = Key::OpenKey(HKU, bob_ + "\\Software\\Kestrune", KEY_READ);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->GetStringValue("Who").value(), "bob");
}

TEST_F(RegistryAccessTest, SystemsHiveStaysLoadedAndAUsersOwnProcessLoadsTheUsersHive) {
  ASSERT_TRUE(security::Logoff(machine_.Root(), "alice"));
  auto added = security::AddAccount(machine_.Root(), "carol", false);
  ASSERT_TRUE(added) << added.error().Message();
  machine_.RunAs(machine::kSystemSid, false);
  EXPECT_EQ(LoadedHives(), std::vector<std::string>{machine::kSystemSid});
  // The call reports success for SYSTEM, yet the hive stays, as the open after it shows.
  ASSERT_TRUE(UnloadUserHive(machine_.Root(), machine::kSystemSid));
  EXPECT_TRUE(Key::OpenKey(HKU, std::string(machine::kSystemSid) + "\\Software", KEY_READ));

  // A process of bob's (started as a service or task would be) opens HKCU:
  // Windows loads the profile for it.
  machine_.RunAs(bob_, false);
  // No logon happens here: the HKCU start alone loads bob's hive, and that is committed before the
  // creation begins its own transaction.
  auto own = Key::CreateKey(HKCU, "Software\\Kestrune", KEY_ALL_ACCESS);
  ASSERT_TRUE(own) << own.error().Message();
  machine_.RunAs(machine::kSystemSid, false);
  EXPECT_TRUE(Key::OpenKey(HKU, bob_ + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings",
                           KEY_READ));
  // Carol has an account, but she has neither logged on nor run anything, so her hive is still
  // absent.
  EXPECT_EQ(CodeOf(Key::OpenKey(HKU, added->sid + "\\Software", KEY_READ)), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform::registry
