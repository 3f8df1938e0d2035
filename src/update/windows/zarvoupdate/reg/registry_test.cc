// The brand root's readers and writers and the deletions, on a scratch machine.
#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "platform/env.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/profiles.h"
#include "update/windows/zarvoupdate/reg/testing/reg_fixture.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/current.h"

namespace reg {
namespace {

namespace registry = platform::registry;
using registry::HKCU;
using registry::HKLM;
using registry::HKU;

// Exercises the registry functions of this package against a simulated machine's store: values
// below the brand root, recursive deletion, bulk deletion over the users, and the profile list
// behind it. The tests plant keys, call the function under a chosen identity, and then look at the
// store directly. That identity stays in force until it is changed, so tests become SYSTEM before
// they touch HKLM or another user's hive. Refusals are checked by switching to a user with fewer
// rights and, where that user could not see the result, back to SYSTEM.
class RegistryTest : public testing::RegTest {
 protected:
  // Neither path names a hive, so the same text serves below HKLM as it stands and below HKU after
  // "<sid>\".
  const std::string root_ = whitelabels::CurrentConfig().RegistryServiceDiscoveryRoot();
  const std::string update_ = AppRegistryKeyName(layout::kUpdateKey);
};

// The limit counts bytes, not characters: "\xC3\xA4" is one character in two bytes and reads as
// empty, while the same with "x" added has three bytes and reads back whole.
TEST_F(RegistryTest, ReadersGiveOnlyStringsLongerThanTwoBytes) {
  struct Case {
    const char* stored;
    const char* read;
  };
  const Case cases[] = {{"true", "true"}, {"ab", ""}, {"", ""}, {"abc", "abc"}, {"\xC3\xA4", ""},
                        {"\xC3\xA4x", "\xC3\xA4x"}};
  RunAsSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Write(HKLM, update_, "Ready", c.stored);
    // Write asserts inside a helper, and a failed assertion there leaves only the helper. The
    // wrapper makes it end this test too.
    ASSERT_NO_FATAL_FAILURE(Write(HKU, alice_ + "\\" + update_, "Ready", c.stored));
    EXPECT_EQ(AppRegistryGetHKLM(layout::kUpdateKey, "Ready"), c.read);
    // AppRegistryGet reads the hive of the current identity, so as alice it must find what SYSTEM
    // stored under HKU\<alice's SID>. The switch back below lets the next round write HKLM again.
    machine_.RunAs(alice_, false);
    EXPECT_EQ(AppRegistryGet(layout::kUpdateKey, "Ready"), c.read);
    RunAsSystem();
  }
}

// The readers return plain text with no error beside it, so a value of another type, a missing
// value and a missing key all look the same to the caller as an empty string.
TEST_F(RegistryTest, ReadersGiveEmptyTextForEveryFailure) {
  RunAsSystem();
  auto key = registry::Key::CreateKey(HKLM, update_, registry::KEY_ALL_ACCESS);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->first.SetDWordValue("Number", 12345));
  ASSERT_TRUE(key->first.SetExpandStringValue("Expand", "%TEMP%\\x"));
  EXPECT_EQ(AppRegistryGetHKLM(layout::kUpdateKey, "Number"), "");
  EXPECT_EQ(AppRegistryGetHKLM(layout::kUpdateKey, "Missing"), "");
  EXPECT_EQ(AppRegistryGetHKLM("Services\\Nowhere", "Ready"), "");
  EXPECT_EQ(AppRegistryGetHKLM(layout::kUpdateKey, "Expand"), "%TEMP%\\x");  // as stored
  EXPECT_EQ(AppRegistryGet(layout::kUpdateKey, "Expand"), "");  // SYSTEM's own hive has none
}

TEST_F(RegistryTest, SystemWritesAnotherUsersValueAndAStandardUserIsRefused) {
  RunAsSystem();
  ASSERT_TRUE(AppRegistrySetForSID(bob_, layout::kShellexKey, layout::kQueryPipeValue, "pipe-q"));
  // The value name is spelled out here instead of taken from layout, which pins the name that is
  // really stored.
  EXPECT_EQ(Read(HKU, bob_ + "\\" + AppRegistryKeyName(layout::kShellexKey), "QueryPipe"), "pipe-q");

  machine_.RunAs(bob_, false);
  EXPECT_EQ(AppRegistryGet(layout::kShellexKey, layout::kQueryPipeValue), "pipe-q");
  ASSERT_TRUE(AppRegistrySetForSID(bob_, layout::kUpdateKey, layout::kReadyValue, "true"));  // own hive
  EXPECT_EQ(AppRegistryGet(layout::kUpdateKey, layout::kReadyValue), "true");

  // Being able to write his own hive gives bob, a standard user, no right to alice's, although
  // hers is loaded as well.
  auto refused = AppRegistrySetForSID(alice_, layout::kUpdateKey, layout::kReadyValue, "true");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), platform::kErrorAccessDenied);
  // Both writers run while the list is being built, before the first pass of the loop, and so both
  // run as bob.
  for (auto write : {AppRegistrySetHKLM(layout::kUpdateKey, layout::kDesiredChannelValue, "beta"),
                     AppRegistrySetHKLMDword(layout::kUpdateKey, layout::kFallbackUninstallValue, 1)}) {
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().Code(), platform::kErrorAccessDenied);
  }
  // Exists answers false for every failure to open, a denied one included. Only as SYSTEM does
  // false show that the refused writes left no key behind.
  RunAsSystem();
  EXPECT_FALSE(Exists(HKU, alice_ + "\\" + update_));
  EXPECT_FALSE(Exists(HKLM, update_));
}

TEST_F(RegistryTest, SidThatIsNotPlainNeverReachesTheRegistry) {
  RunAsSystem();
  // The SID becomes part of a key path, so one holding a backslash would move the write to a
  // different key. The ".bak" form is a name that can stand in the profile list.
  for (const std::string& sid : {alice_ + "\\Software", std::string("..\\x"), std::string(""), bob_ + ".bak"}) {
    SCOPED_TRACE(sid);
    auto written = AppRegistrySetForSID(sid, layout::kUpdateKey, layout::kReadyValue, "true");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().Message().find("invalid SID"), std::string::npos);
  }
  // This is where the first case would have landed had its SID been joined to the key name
  // unchecked.
  EXPECT_FALSE(Exists(HKU, alice_ + "\\Software\\" + update_));
}

TEST_F(RegistryTest, MachineWritersStoreTextAndLittleEndianDword) {
  RunAsSystem();
  ASSERT_TRUE(AppRegistrySetHKLM(layout::kUpdateKey, layout::kDesiredChannelValue, "beta"));
  // Four different bytes make the order visible: 0x01020304 must be stored as 4, 3, 2, 1.
  ASSERT_TRUE(AppRegistrySetHKLMDword(layout::kUpdateKey, layout::kFallbackUninstallValue, 0x01020304));
  auto key = registry::Key::OpenKey(HKLM, update_, registry::KEY_READ);
  ASSERT_TRUE(key);
  auto channel = key->GetValue("DesiredChannel");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->type, registry::SZ);
  EXPECT_EQ(AppRegistryGetHKLM(layout::kUpdateKey, layout::kDesiredChannelValue), "beta");
  auto fallback = key->GetValue("fallbackUninstall");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->type, registry::DWORD);
  EXPECT_EQ(fallback->data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
}

TEST_F(RegistryTest, RecursiveDeleteRefusesEmptyAndTopLevelPaths) {
  struct Case {
    const char* path;
    const char* message;
  };
  // Backslashes at either end do not count as path parts. Three of them alone are therefore an
  // empty path, and "\Software\" has one part, which is too few; two parts, as in "Software\Gone",
  // are accepted by the next test.
  const Case cases[] = {
      {"", "registry path is empty"},
      {"\\\\\\", "registry path is empty"},
      {"\\Software\\", R"(registry path is too short "\\Software\\")"},
      {"Software", R"(registry path is too short "Software")"},
  };
  // Had one of the refused paths been carried out, this value would have gone with the whole
  // Software key.
  Write(HKCU, "Software\\Kept", "v", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto deleted = RecursiveDeleteRegistryKey(HKCU, c.path);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().Message(), c.message);
  }
  EXPECT_EQ(Read(HKCU, "Software\\Kept", "v"), "1");
}

TEST_F(RegistryTest, RecursiveDeleteRemovesTheTreeAndLeavesItsSiblings) {
  Write(HKCU, "Software\\Gone\\A\\Deep\\Deeper", "v", "1");
  Write(HKCU, "Software\\Gone\\B", "v", "2");
  Write(HKCU, "Software\\Gone", "v", "3");
  Write(HKCU, "Software\\Kept", "v", "4");
  auto deleted = RecursiveDeleteRegistryKey(HKCU, "\\Software\\Gone\\");
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_FALSE(Exists(HKCU, "Software\\Gone"));
  EXPECT_EQ(Read(HKCU, "Software\\Kept", "v"), "4");

  // Deleting a key that is already gone is an error for this function, unlike the bulk deletions,
  // which only log it.
  auto missing = RecursiveDeleteRegistryKey(HKCU, "Software\\Gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), platform::kErrorFileNotFound);
  // rfind with position 0 tests for a prefix, which leaves the wording of the cause after it open.
  EXPECT_EQ(missing.error().Message().rfind("failed to open registry key: ", 0), 0u);
}

TEST_F(RegistryTest, RecursiveDeleteOfTheMachineHiveNeedsElevation) {
  RunAsSystem();
  Write(HKLM, "SOFTWARE\\Gone\\Sub", "v", "1");
  // alice is an administrator, yet without elevation she is refused. Only the second argument of
  // RunAs differs between this call and the one that succeeds.
  machine_.RunAs(alice_, false);
  auto refused = RecursiveDeleteRegistryKey(HKLM, "SOFTWARE\\Gone");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), platform::kErrorAccessDenied);
  // The child must survive as well: a deletion that works from the leaves upward could lose it
  // before being refused at the parent.
  EXPECT_TRUE(Exists(HKLM, "SOFTWARE\\Gone\\Sub"));
  machine_.RunAs(alice_, true);
  EXPECT_TRUE(RecursiveDeleteRegistryKey(HKLM, "SOFTWARE\\Gone"));
  EXPECT_FALSE(Exists(HKLM, "SOFTWARE\\Gone"));
}

TEST_F(RegistryTest, ApplicationRootsGoForTheMachineAndEveryUser) {
  RunAsSystem();
  // The three roots hold different subkeys, so the deletion has to take the root itself and not
  // one known key. The "Other" keys next to them must stay.
  Write(HKLM, update_, "DesiredChannel", "beta");
  Write(HKU, alice_ + "\\" + update_, "Ready", "true");
  Write(HKU, bob_ + "\\" + AppRegistryKeyName(layout::kWhereAreYouKey), "DataDir", "C:\\x");
  Write(HKU, bob_ + "\\Software\\Other", "v", "kept");
  Write(HKLM, "SOFTWARE\\Other", "v", "kept");

  logger::Capture log;
  // A hive that fails is logged and passed over, so the result is success even though SYSTEM's
  // hive had nothing to delete.
  ASSERT_TRUE(RegistryDeleteApplicationRoots());
  EXPECT_FALSE(Exists(HKLM, root_));
  EXPECT_FALSE(Exists(HKU, alice_ + "\\" + root_));
  EXPECT_FALSE(Exists(HKU, bob_ + "\\" + root_));
  EXPECT_EQ(Read(HKU, bob_ + "\\Software\\Other", "v"), "kept");
  EXPECT_EQ(Read(HKLM, "SOFTWARE\\Other", "v"), "kept");
  // SYSTEM is in the list for deletions; its hive has no root.
  EXPECT_TRUE(log.Contains(fmt::format("Oops, could not delete app root S-1-5-18\\{} => failed to open registry key: ",
                                       root_)));

  logger::Capture again;
  ASSERT_TRUE(RegistryDeleteApplicationRoots());  // nothing left: logged, still no error
  EXPECT_TRUE(again.Contains("Oops, could not delete local machine root => failed to open registry key: "));
}

TEST_F(RegistryTest, UnreadableProfileListStopsTheBulkDeletionsBeforeAnything) {
  RunAsSystem();
  Write(HKLM, update_, "DesiredChannel", "beta");
  Write(HKU, alice_ + "\\" + std::string(layout::kRunKey), "v", "kept");
  // Without this key the users cannot be listed, which both bulk deletions need first.
  ASSERT_TRUE(registry::DeleteTree(HKLM, layout::kProfileListKey));

  for (auto deleted : {RegistryDeleteApplicationRoots(), RegistryDeleteForAllUSers(layout::kRunKey, "v")}) {
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().Code(), platform::kErrorFileNotFound);
  }
  // The machine root needs no user list, so its survival shows that the list is read before
  // anything is deleted. In the other order a failure would leave the machine half cleaned.
  EXPECT_EQ(Read(HKLM, update_, "DesiredChannel"), "beta");
  EXPECT_EQ(Read(HKU, alice_ + "\\" + std::string(layout::kRunKey), "v"), "kept");
}

TEST_F(RegistryTest, ValueIsDeletedForEveryUserWhoHasIt) {
  RunAsSystem();
  const std::string run = std::string(layout::kRunKey);
  const std::string name = whitelabels::CurrentConfig().DataFolderName();
  Write(HKU, alice_ + "\\" + run, name, "C:\\app.exe");
  Write(HKU, alice_ + "\\" + run, "Other", "C:\\other.exe");
  Write(HKU, bob_ + "\\" + run, name, "C:\\app.exe");

  logger::Capture log;
  ASSERT_TRUE(RegistryDeleteForAllUSers(run, name));
  EXPECT_EQ(Read(HKU, alice_ + "\\" + run, name), "<missing>");
  EXPECT_EQ(Read(HKU, bob_ + "\\" + run, name), "<missing>");
  EXPECT_EQ(Read(HKU, alice_ + "\\" + run, "Other"), "C:\\other.exe");
  EXPECT_TRUE(log.Lines().empty());  // SYSTEM has no Run key: done without a word

  ASSERT_TRUE(RegistryDeleteForAllUSers(run, name));  // nobody has it now
  // The capture was empty after the first call, so both lines come from the second. alice and bob
  // still have the Run key but not the value, which is logged; SYSTEM lacks the key itself, which
  // is not.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains(fmt::format("Oops, could not clear key {} {} for sid {} => ", run, name, alice_)));
  EXPECT_TRUE(log.Contains(fmt::format("Oops, could not clear key {} {} for sid {} => ", run, name, bob_)));
}

TEST_F(RegistryTest, ProfileListLeavesOutNamesThatAreNoPlainSid) {
  RunAsSystem();
  const std::string list(layout::kProfileListKey);
  Write(HKLM, list + "\\" + bob_ + ".bak", "ProfileImagePath", "C:\\Users\\bob");
  // S-1-5-19 is the LocalService account, planted here. S-1-5-18 (SYSTEM) is not written by the
  // test and is expected from the machine's own setup.
  Write(HKLM, list + "\\S-1-5-19", "ProfileImagePath", "%systemroot%\\ServiceProfiles\\LocalService");

  logger::Capture log;
  // With true the service accounts are part of the list, as deletions want it; with false only the
  // people's profiles remain.
  auto all = internal::GetAllUserSids(true);
  ASSERT_TRUE(all) << all.error().Message();
  auto users = internal::GetAllUserSids(false);
  ASSERT_TRUE(users);
  auto has = [](const std::vector<std::string>& sids, const std::string& sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
  };
  EXPECT_TRUE(has(*all, "S-1-5-18"));
  EXPECT_TRUE(has(*all, "S-1-5-19"));
  EXPECT_FALSE(has(*users, "S-1-5-18"));
  EXPECT_FALSE(has(*users, "S-1-5-19"));
  for (const auto* sids : {&*all, &*users}) {
    EXPECT_TRUE(has(*sids, alice_));
    EXPECT_TRUE(has(*sids, bob_));
    EXPECT_FALSE(has(*sids, bob_ + ".bak"));
  }
  // A name that is no SID costs one log line and is left out; the listing as a whole still
  // succeeds.
  EXPECT_TRUE(log.Contains(fmt::format("Could not convert SID \"{}.bak\" to SID: invalid SID", bob_)));
}

TEST_F(RegistryTest, ProfileFolderExpandsEnvironmentReferencesAndMustBeAbsolute) {
  RunAsSystem();
  const std::string entry = std::string(layout::kProfileListKey) + "\\" + bob_;
  auto folder = internal::UserProfileFolder(bob_);
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_EQ(folder->String(), "C:\\Users\\bob");

  // The reference and the variable set below differ in case on purpose of the check: names match
  // regardless of case, so "%ZarvoTestDrive%" becomes "C:".
  Write(HKLM, entry, "ProfileImagePath", "%ZarvoTestDrive%\\Users\\bob");
  platform::Setenv("ZARVOTESTDRIVE", "C:");
  folder = internal::UserProfileFolder(bob_);
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_EQ(folder->String(), "C:\\Users\\bob");

  // An unset variable leaves its reference standing, so the folder then begins with "%" and is
  // refused instead of being taken as a relative path.
  platform::Unsetenv("ZARVOTESTDRIVE");
  auto unresolved = internal::UserProfileFolder(bob_);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().Message(),
            fmt::format(R"(profile folder "%ZarvoTestDrive%\\Users\\bob" of {} is not an absolute path)", bob_));

  // No such account exists here, so opening its profile list entry fails before any folder is
  // read.
  auto missing = internal::UserProfileFolder("S-1-5-21-1-2-3-4242");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("failed to open registry key: ", 0), 0u);
}

TEST(ExpandEnvironmentReferences, ReplacesSetVariablesOnly) {
  platform::Setenv("ZARVO_X", "ex");
  // Clears a value the process may have inherited, which would change the outcome of the unset
  // case.
  platform::Unsetenv("ZARVO_UNSET");
  // In "a%zarvo_x%b%ZARVO_X%" both references give "ex", hence "aexbex". A lone "%" stays. In
  // "%%ZARVO_X%" the first two signs pair up around an empty name, which leaves the last one
  // without a partner, so the text is unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"%ZARVO_X%\\a", "ex\\a"},         {"a%zarvo_x%b%ZARVO_X%", "aexbex"},
      {"%ZARVO_UNSET%\\a", "%ZARVO_UNSET%\\a"}, {"100%", "100%"},
      {"%%ZARVO_X%", "%%ZARVO_X%"},     {"plain", "plain"},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(internal::ExpandEnvironmentReferences(text), expanded) << text;
  platform::Unsetenv("ZARVO_X");
}

}  // namespace
}  // namespace reg
