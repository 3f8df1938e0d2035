/*
 * Exercises the platform security calls on a simulated machine: descriptor text, SID and name
 * lookup, tokens, folder access lists, and logon and logoff. The text test needs no machine; the
 * other tests take machine_, alice_ and bob_ from the fixture. RunAs switches the calling
 * identity, and later calls are judged as that identity until the next switch, so the order of
 * switches and checks matters. Expected failures are compared as numeric codes through CodeOf.
 */
#include "platform/security.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"

namespace platform::security {
namespace {

using Sids = std::vector<std::string>;

// An error that carries no code reads as 0, so comparing it with a kError constant gives an
// ordinary mismatch.
std::uint32_t CodeOf(const errors::Error& error) { return error.Code().value_or(0); }

bool Has(const Sids& sids, const std::string& sid) { return std::find(sids.begin(), sids.end(), sid) != sids.end(); }

TEST(SecurityDescriptorTextTest, TextConvertsToEntriesAndBack) {
  struct Case {
    std::string sddl;
    std::string owner;
    bool is_protected;
    std::vector<Ace> dacl;
    std::string back;  // the text made from the descriptor
  };
  const std::string alice = "S-1-5-21-1-2-3-1001";
  // The text made from a descriptor need not equal the input. The second case loses its group
  // (G:SY) and gains AI, as one of its entries is inherited; the third loses AI, as none is.
  // Rights named one by one come back as a single number: SD, RC, WD and WO are 0x10000, 0x20000,
  // 0x40000 and 0x80000, together 0xf0000. The last case has no D: part, so the list is empty and
  // none is written back.
  const Case cases[] = {
      {"D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;BU)", "", true,
       {{AceType::AccessAllowed, kObjectInheritAce | kContainerInheritAce, kGenericAll, kSidAdministrators},
        {AceType::AccessAllowed, kObjectInheritAce | kContainerInheritAce, kGenericAll, kSidUsers}},
       "D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;BU)"},
      {"O:SYG:SYD:(D;NPIO;0x116;;;CO)(A;ID;FR;;;" + alice + ")", kSidLocalSystem, false,
       {{AceType::AccessDenied, kNoPropagateInheritAce | kInheritOnlyAce, 0x116, kSidCreatorOwner},
        {AceType::AccessAllowed, kInheritedAce, kFileGenericRead, alice}},
       "O:SYD:AI(D;NPIO;0x116;;;CO)(A;ID;FR;;;" + alice + ")"},
      {"O:" + alice + "D:PAI(A;;SDRCWDWO;;;AU)", alice, true,
       {{AceType::AccessAllowed, 0, kDelete | kReadControl | kWriteDac | kWriteOwner, kSidAuthenticatedUsers}},
       "O:" + alice + "D:P(A;;0xf0000;;;AU)"},
      {"O:BA", kSidAdministrators, false, {}, "O:BA"},
  };
  for (const auto& c : cases) {
    auto converted = ConvertStringSecurityDescriptor(c.sddl);
    ASSERT_TRUE(converted) << c.sddl << ": " << converted.error().Message();
    EXPECT_EQ(converted->owner, c.owner) << c.sddl;
    EXPECT_EQ(converted->dacl_protected, c.is_protected) << c.sddl;
    EXPECT_EQ(converted->dacl, c.dacl) << c.sddl;
    EXPECT_EQ(ConvertSecurityDescriptorToString(*converted), c.back) << c.sddl;
  }
  // Each text breaks one rule: nothing at all, no part tag, unknown entry type, unknown right,
  // unknown SID alias, five fields instead of six, no closing parenthesis, unknown entry flag,
  // unknown list flag, and a hex prefix without digits.
  for (const char* bad : {"", "X", "D:(U;;GA;;;WD)", "D:(A;;ZZ;;;BA)", "D:(A;;GA;;;XX)", "D:(A;;GA;;BA)",
                          "D:(A;;GA;;;BA", "D:(A;XX;GA;;;BA)", "D:Q(A;;GA;;;BA)", "D:(A;;0x;;;BA)"}) {
    auto converted = ConvertStringSecurityDescriptor(bad);
    ASSERT_FALSE(converted) << bad;
    EXPECT_EQ(CodeOf(converted.error()), kErrorInvalidSecurityDescr) << bad;
  }
}

class SecurityTest : public testing_fixture::MachineTest {};

TEST_F(SecurityTest, SidsAndNamesLookUpBothWays) {
  struct Case {
    std::string sid, name, domain;
    SidNameUse use;
  };
  // Swaps the last number of alice's SID for 513 and keeps the machine's prefix:
  // S-1-5-21-1-2-3-1001 would give S-1-5-21-1-2-3-513.
  const std::string none_group = alice_.substr(0, alice_.rfind('-')) + "-513";
  const Case cases[] = {
      {alice_, "alice", "DESKTOP-SIM", SidNameUse::User},
      {machine::kSystemSid, "SYSTEM", "NT AUTHORITY", SidNameUse::WellKnownGroup},
      {kSidAdministrators, "Administrators", "BUILTIN", SidNameUse::Alias},
      {kSidEveryone, "Everyone", "", SidNameUse::WellKnownGroup},
      {none_group, "None", "DESKTOP-SIM", SidNameUse::Group},
  };
  for (const auto& c : cases) {
    auto found = LookupAccountSid(c.sid);
    ASSERT_TRUE(found) << c.sid;
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->domain, c.domain);
    EXPECT_EQ(found->use, c.use);
  }
  // A well-formed SID that belongs to no account is an error, not an empty result.
  EXPECT_EQ(CodeOf(LookupAccountSid("S-1-5-21-1-2-3-4242").error()), kErrorNoneMapped);
  // Letter case is ignored in both the domain and the account part. A failed lookup turns into an
  // empty string, which matches no SID.
  EXPECT_EQ(LookupAccountName("desktop-sim\\ALICE").value_or(""), alice_);
  EXPECT_EQ(LookupAccountName("BUILTIN\\Users").value_or(""), kSidUsers);
  EXPECT_EQ(CodeOf(LookupAccountName("nobody").error()), kErrorNoneMapped);
}

TEST_F(SecurityTest, TokenHoldsAdministratorsOnlyWhenElevated) {
  // No RunAs comes first, so this reads the identity the fixture starts with: alice, not elevated.
  auto plain = GetTokenInformation();
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->user, alice_);
  EXPECT_EQ(plain->primary_group, alice_.substr(0, alice_.rfind('-')) + "-513");
  EXPECT_EQ(plain->session, 1U);
  EXPECT_FALSE(plain->elevated);
  // alice does belong to Administrators, as the elevated token below shows; without elevation the
  // group is left out of the list.
  EXPECT_FALSE(Has(plain->groups, kSidAdministrators));
  EXPECT_TRUE(Has(plain->groups, kSidUsers));

  machine_.RunAs(alice_, true);
  EXPECT_TRUE(Has(GetTokenInformation()->groups, kSidAdministrators));

  // The flag is false here, yet SYSTEM must still come out as elevated and as a member of
  // Administrators.
  machine_.RunAs(machine::kSystemSid, false);
  auto system = GetTokenInformation();
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->elevated);
  // SYSTEM has no group ending in 513; its own SID stands in as the primary group.
  EXPECT_EQ(system->primary_group, machine::kSystemSid);
  EXPECT_TRUE(Has(system->groups, kSidAdministrators));
}

TEST_F(SecurityTest, FolderAccessListIsInheritedAndChecked) {
  const std::string data = "C:\\Program Files\\Zarvo\\Data";
  const std::string file = data + "\\sub\\file.txt";
  // The file and its folder exist before the list is set on Data, so the checks below also prove
  // that a new list reaches entries already there.
  machine_.WriteFile(file, "x");
  machine_.RunAs(alice_, true);

  auto all_users = ConvertStringSecurityDescriptor("D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;BU)");
  ASSERT_TRUE(all_users);
  // Other letter case and forward slashes must reach the same folder, since the file is read back
  // below through the first spelling.
  ASSERT_TRUE(SetNamedSecurityInfo("C:/program files/zarvo/data", kDaclSecurityInformation, *all_users));
  auto inherited = GetNamedSecurityInfo(file);
  ASSERT_TRUE(inherited);
  EXPECT_FALSE(inherited->HasOwnAccessList());
  // The SIDs come in the order of the entries, and GA includes the right to write data.
  EXPECT_EQ(AllowedSids(*inherited, kFileWriteData), (Sids{kSidAdministrators, kSidUsers}));
  machine_.RunAs(bob_, false);
  EXPECT_TRUE(AccessCheck(file, kFileWriteData).value_or(false));

  // Administrators only may write; Users may read.
  machine_.RunAs(alice_, true);
  // Users drop from GA to GR, which holds kFileReadData but not kFileWriteData.
  auto admins_write = ConvertStringSecurityDescriptor("D:P(A;OICI;GA;;;BA)(A;OICI;GR;;;BU)");
  ASSERT_TRUE(SetNamedSecurityInfo(data, kDaclSecurityInformation, *admins_write));
  EXPECT_TRUE(AccessCheck(file, kFileWriteData).value_or(false));
  // Same account as in the check above, only without elevation: the Administrators entry no longer
  // applies and the Users entry alone decides.
  machine_.RunAs(alice_, false);
  // The fallback is the opposite of the expected answer, so a failed call cannot pass for a
  // refusal.
  EXPECT_FALSE(AccessCheck(file, kFileWriteData).value_or(true)) << "a non-elevated administrator";
  EXPECT_TRUE(AccessCheck(file, kFileReadData).value_or(false));

  // Without rights on it the list cannot be changed, nor the owner given away.
  EXPECT_EQ(CodeOf(SetNamedSecurityInfo(data, kDaclSecurityInformation, *all_users).error()), kErrorAccessDenied);
  // Only the owner is filled in and only the owner is asked to change, so the empty access list
  // plays no part.
  SecurityDescriptor owned_by_bob;
  owned_by_bob.owner = bob_;
  EXPECT_EQ(CodeOf(SetNamedSecurityInfo(file, kOwnerSecurityInformation, owned_by_bob).error()), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(GetNamedSecurityInfo(data + "\\missing.txt").error()), kErrorFileNotFound);
}

TEST_F(SecurityTest, FolderCreatedWithARecordHasItFromTheStartAndNothingElse) {
  const std::string parent = "C:\\ProgramData\\Zarvo";
  const std::string folder = parent + "\\Keys";
  machine_.RunAs(alice_, true);
  ASSERT_TRUE(fs::MkdirAll(parent));
  // What the parent hands down, and a record left by an earlier folder of the name.
  ASSERT_TRUE(SetNamedSecurityInfo(parent, kDaclSecurityInformation, AllowOnly("", {kSidUsers}, {kSidUsers}, true)));
  ASSERT_TRUE(fs::Mkdir(folder));
  // Leaves a record with another owner and write access for Users, which the folder created later
  // under this name must not pick up.
  ASSERT_TRUE(SetNamedSecurityInfo(folder, kOwnerSecurityInformation | kDaclSecurityInformation,
                                   AllowOnly(alice_, {kSidUsers}, {kSidUsers}, false)));
  ASSERT_TRUE(fs::Remove(folder));

  // A standard user cannot make a folder that SYSTEM owns.
  const auto limited = AllowOnly(kSidLocalSystem, {kSidLocalSystem, kSidAdministrators, kSidUsers},
                                 {kSidLocalSystem, kSidAdministrators}, true);
  machine_.RunAs(bob_, false);
  EXPECT_EQ(CodeOf(CreateDirectory(folder, limited).error()), kErrorAccessDenied);
  // A refused creation must not leave a bare folder behind.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(folder)));

  machine_.RunAs(machine::kSystemSid, true);
  ASSERT_TRUE(CreateDirectory(folder, limited));
  auto own = GetNamedSecurityInfo(folder);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->dacl_protected);
  EXPECT_EQ(own->owner, kSidLocalSystem);
  // Equal lists mean that neither the parent's entries nor the removed folder's were mixed in.
  EXPECT_EQ(own->dacl, limited.dacl);
  EXPECT_EQ(AllowedSids(*own, kFileWriteData), (Sids{kSidLocalSystem, kSidAdministrators}));
  machine_.RunAs(bob_, false);
  EXPECT_FALSE(AccessCheck(folder, kFileWriteData).value_or(true));
  EXPECT_TRUE(AccessCheck(folder, kFileReadData).value_or(false));

  // An existing entry of the name, a junction too, is never taken over.
  machine_.RunAs(machine::kSystemSid, true);
  const std::string junction = parent + "\\Elsewhere";
  ASSERT_TRUE(fs::CreateJunction(junction, "C:\\Users\\bob"));
  for (const auto& path : {folder, junction}) {
    EXPECT_EQ(CodeOf(CreateDirectory(path, limited).error()), kErrorAlreadyExists) << path;
  }
  EXPECT_EQ(GetNamedSecurityInfo("C:\\Users\\bob")->owner, bob_) << "the junction's target is untouched";
}

TEST_F(SecurityTest, AccountsLogOnAndOffWithTheirProcesses) {
  auto carol = AddAccount(machine_.Root(), "carol", false);
  ASSERT_TRUE(carol) << carol.error().Message();
  EXPECT_EQ(carol->sid, bob_.substr(0, bob_.rfind('-')) + "-1003");
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host("C:\\Users\\carol\\AppData\\Roaming")));
  // Seen in the registry like the machine's first accounts: profile list entry, and a hive loaded
  // once the account logs on.
  auto entry = registry::Key::OpenKey(
      registry::HKLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + carol->sid, registry::KEY_READ);
  ASSERT_TRUE(entry) << entry.error().Message();
  EXPECT_EQ(entry->GetStringValue("ProfileImagePath").value_or(""), "C:\\Users\\carol");
  // Opens the key anew at each call, so one lambda can show the hive before logon, after it and
  // after logoff.
  auto hive = [&] { return registry::Key::OpenKey(registry::HKU, carol->sid, registry::KEY_READ); };
  EXPECT_EQ(CodeOf(hive().error()), kErrorFileNotFound) << "not loaded before the logon";
  EXPECT_EQ(CodeOf(AddAccount(machine_.Root(), "Carol", true).error()), kErrorAlreadyExists);

  auto session = Logon(machine_.Root(), "carol");
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, 2U);
  auto loaded = hive();
  EXPECT_TRUE(loaded || CodeOf(loaded.error()) != kErrorFileNotFound) << "loaded (another user's may be closed to us)";
  // A second logon returns the session already open instead of making another.
  EXPECT_EQ(Logon(machine_.Root(), "CAROL").value_or(0), 2U);
  auto info = machine::Load(machine_.Root());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ConsoleSession()->sid, alice_) << "the console stays with alice";

  const char* app = "C:\\Program Files\\Zarvo\\app.exe";
  // Both processes sleep forever, so only the logoff can end one of them.
  Install(ZARVO_FAKE_PROCESS, app);
  auto carols = process::StartProcessAs(machine_.Root(), {carol->sid, false, 2}, app, "app.exe --sleep-forever");
  auto alices = process::StartProcessAs(machine_.Root(), {alice_, false, 1}, app, "app.exe --sleep-forever");
  ASSERT_TRUE(carols && alices);

  ASSERT_TRUE(Logoff(machine_.Root(), "carol"));
  EXPECT_EQ(CodeOf(hive().error()), kErrorFileNotFound) << "unloaded at the logoff";
  // The fallbacks differ from the expected values: 1 is not kWaitObject0 and 0 is not
  // kWaitTimeout. alice's process is polled without waiting, after carol's has ended.
  EXPECT_EQ(process::WaitForSingleObject(carols->process, 5000).value_or(1), process::kWaitObject0);
  EXPECT_EQ(process::WaitForSingleObject(alices->process, 0).value_or(0), process::kWaitTimeout);
  // The loaded state is a snapshot, so it must be loaded again to show the logoff.
  info = machine::Load(machine_.Root());
  EXPECT_EQ(info->sessions.size(), 1U);
  EXPECT_EQ(CodeOf(Logon(machine_.Root(), "nobody").error()), kErrorNoneMapped);
}

}  // namespace
}  // namespace platform::security
