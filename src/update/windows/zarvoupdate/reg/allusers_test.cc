// The machine's users and their discovery folders, on a scratch machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/process.h"
#include "testing/tool_run.h"
#include "update/windows/zarvoupdate/reg/allusers.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/testing/reg_fixture.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "update/windows/zarvoupdate/users/json.h"
#include "whitelabels/current.h"

namespace reg {
namespace {

namespace registry = platform::registry;
using registry::HKLM;
using registry::HKU;

// Checks the user listing against a simulated machine that has the accounts alice and bob. Tests
// that depend on the caller's identity or on the updater's path go through ListAs, which runs the
// helper tool as its own process and turns its JSON back into records and log lines. The others
// call GetAllUsers in the test process, mostly with a logger::Capture around it. Registry state is
// set up before the listing, and the records, the log and the stored values are compared
// afterwards.
constexpr std::string_view kUpdater = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";

class AllUsersTest : public testing::RegTest {
 protected:
  struct Listing {
    std::vector<users::WindowsUser> users;
    std::string error;
    std::vector<std::string> log;

    // Matches any part of a line, so an expectation can stop before text it does not want to fix,
    // such as a system error message.
    [[nodiscard]] bool Logged(std::string_view text) const {
      return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    }
  };

  // Lists the users from a process started on the machine as `sid`, so that
  // the discovery key can name that process's executable as the updater.
  Listing ListAs(const std::string& sid, bool elevated) const {
    // The tool is installed under the updater's path because the registration stores the path of
    // the running executable, which the tests compare with kUpdater.
    machine_.InstallProgram(ZARVO_ALLUSERS_TOOL, kUpdater);
    const auto result = testing_support::RunTool(machine_, {sid, elevated, sid == alice_ ? 1U : 0U},
                                                 std::string(kUpdater), {});
    Listing listing;
    // Without a result the listing is empty and so is its error. A test therefore has to check the
    // users as well, not just that the error is empty.
    if (result.is_null()) return listing;
    for (const auto& user : result["users"]) listing.users.push_back(user.get<users::WindowsUser>());
    listing.error = result["error"].get<std::string>();
    listing.log = result["log"].get<std::vector<std::string>>();
    return listing;
  }

  std::string WhereAreYou(const std::string& sid) const {
    return sid + "\\" + AppRegistryKeyName(layout::kWhereAreYouKey);
  }
  // The folder a user's discovery defaults to below a profile folder.
  static std::string DefaultDiscovery(const std::string& profile) {
    // Spelled out here instead of calling the code under test, so a changed folder layout makes
    // the comparisons fail.
    return profile + "\\AppData\\Roaming\\" + whitelabels::CurrentConfig().DataFolderName() + "\\ServiceDiscovery";
  }
  // The pointer refers into `all` and is valid only as long as that vector is alive and unchanged.
  // An absent SID gives nullptr, hence the ASSERT_NE before each use.
  static const users::WindowsUser* Find(const std::vector<users::WindowsUser>& all, const std::string& sid) {
    for (const auto& user : all) {
      if (user.sid == sid) return &user;
    }
    return nullptr;
  }
  // For a SID that is not yet in the profile list this also adds its subkey, which is what makes
  // the listing see it.
  void SetProfile(const std::string& sid, std::string_view path) {
    Write(HKLM, std::string(layout::kProfileListKey) + "\\" + sid, "ProfileImagePath", path);
  }
};

TEST_F(AllUsersTest, SystemRegistersMissingDiscoveryBelowEachUsersOwnProfile) {
  RunAsSystem();
  // Alice has a stored folder and bob has none, so one run covers both the plain read and the
  // registration of a default.
  Write(HKU, WhereAreYou(alice_), "DataDir", "C:\\Sync\\alice\\discovery");
  SetProfile(bob_, "C:\\Profiles\\robert");  // not named after the account, not beside SYSTEM's

  auto listing = ListAs(platform::machine::kSystemSid, false);
  ASSERT_EQ(listing.error, "");
  ASSERT_EQ(listing.users.size(), 2u);  // SYSTEM is left out
  EXPECT_TRUE(listing.Logged("Found 2 user SIDs"));

  const auto* alice = Find(listing.users, alice_);
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->name, "alice");
  EXPECT_EQ(alice->domain, "DESKTOP-SIM");
  EXPECT_EQ(alice->service_discovery.String(), "C:\\Sync\\alice\\discovery");
  // Two levels above C:\Sync\alice\discovery: the first step gives C:\Sync\alice, the second
  // C:\Sync. The result need not be a Roaming folder.
  EXPECT_EQ(alice->appdata.String(), "C:\\Sync");

  const std::string expected = DefaultDiscovery("C:\\Profiles\\robert");
  const auto* bob = Find(listing.users, bob_);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->name, "bob");
  EXPECT_EQ(bob->service_discovery.String(), expected);
  EXPECT_EQ(bob->appdata.String(), "C:\\Profiles\\robert\\AppData\\Roaming");
  EXPECT_EQ(Read(HKU, WhereAreYou(bob_), "DataDir"), expected);
  EXPECT_EQ(Read(HKU, WhereAreYou(bob_), "zarvoupdate"), kUpdater);
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(expected)));  // registered, not created
  EXPECT_TRUE(listing.Logged(fmt::format(
      R"(Init user DESKTOP-SIM\bob - {} => {} ("C:\\Profiles\\robert\\AppData\\Roaming"))", bob_,
      quote::Quote(expected))));
}

TEST_F(AllUsersTest, StandardUserRegistersOnlyItsOwnDiscovery) {
  // Running as alice without elevation gives write access to her own hive but not to bob's, so the
  // same call registers a default for her and fails for him.
  auto listing = ListAs(alice_, false);
  ASSERT_EQ(listing.error, "");

  const auto* alice = Find(listing.users, alice_);
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->service_discovery.String(), DefaultDiscovery("C:\\Users\\alice"));
  EXPECT_EQ(alice->appdata.String(), "C:\\Users\\alice\\AppData\\Roaming");

  const auto* bob = Find(listing.users, bob_);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->name, "bob");
  EXPECT_TRUE(bob->service_discovery.IsEmpty());
  EXPECT_TRUE(bob->appdata.IsEmpty());
  EXPECT_TRUE(listing.Logged(fmt::format("unable to open sd key: => {} Access is denied.", WhereAreYou(bob_))));
  EXPECT_FALSE(listing.Logged("Could not load paths"));  // the not-found error is not logged twice

  // Both hives are read back from here on, which alice's own rights would not allow for bob's. The
  // text "<missing>" is what Read gives for an absent value.
  RunAsSystem();
  EXPECT_EQ(Read(HKU, WhereAreYou(alice_), "DataDir"), DefaultDiscovery("C:\\Users\\alice"));
  EXPECT_EQ(Read(HKU, WhereAreYou(bob_), "DataDir"), "<missing>");
}

TEST_F(AllUsersTest, UnknownAccountsUnloadedHivesAndOddNamesAreHandledPerUser) {
  RunAsSystem();
  const std::string stranger = "S-1-5-21-9-9-9-1001";  // a profile without account or loaded hive
  SetProfile(stranger, "C:\\Users\\stranger");
  // This adds a subkey whose name is not a plain SID. It is dropped with a log line, so the
  // expected count is three: alice, bob and the stranger.
  SetProfile(bob_ + ".bak", "C:\\Users\\bob");
  // With values for alice here and bob below, the stranger is the one user for whom a default is
  // attempted.
  Write(HKU, WhereAreYou(alice_), "DataDir", DefaultDiscovery("C:\\Users\\alice"));
  // A value bob can write: it cannot add a line to the log.
  Write(HKU, WhereAreYou(bob_), "DataDir", "C:\\Sync\nforged line\\discovery");

  logger::Capture log;
  auto all = GetAllUsers();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  const auto* user = Find(*all, stranger);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->name, "");
  EXPECT_EQ(user->domain, "");
  EXPECT_TRUE(user->service_discovery.IsEmpty());
  EXPECT_TRUE(user->appdata.IsEmpty());
  EXPECT_TRUE(log.Contains(fmt::format("Could not lookup account for SID {}: ", stranger)));
  EXPECT_TRUE(log.Contains(fmt::format("unable to open sd key: => {} ", WhereAreYou(stranger))));
  EXPECT_TRUE(log.Contains(fmt::format("Could not convert SID \"{}.bak\" to SID: ", bob_)));
  // With no name and no domain only the separating backslash is left, and both empty folders show
  // as a pair of quotes.
  EXPECT_TRUE(log.Contains(fmt::format(R"(Init user \ - {} => "" (""))", stranger)));
  // In this raw string \n is a backslash and the letter n, so the match proves that the line break
  // was escaped by the quoting. The expected text ends at the opening parenthesis and leaves the
  // appdata folder open.
  EXPECT_TRUE(log.Contains(fmt::format(
      R"(Init user DESKTOP-SIM\bob - {} => "C:\\Sync\nforged line\\discovery" ()", bob_)))
      << ::testing::PrintToString(log.Lines());
}

TEST_F(AllUsersTest, BrokenDiscoveryValuesLeaveTheFoldersThatWereFound) {
  RunAsSystem();
  Write(HKU, WhereAreYou(alice_), "DataDir", "C:\\discovery");  // no folder two levels up
  {
    // The block closes the key before the listing reads it. A number where text is expected makes
    // the string read fail with an error other than not-found, so this failure is logged by
    // ProcessUser and no default replaces the value.
    auto key = registry::Key::CreateKey(HKU, WhereAreYou(bob_), registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->first.SetDWordValue("DataDir", 7));
  }
  logger::Capture log;
  auto all = GetAllUsers();
  ASSERT_TRUE(all) << all.error().Message();

  const auto* alice = Find(*all, alice_);
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->service_discovery.String(), "C:\\discovery");
  EXPECT_TRUE(alice->appdata.IsEmpty());
  EXPECT_TRUE(log.Contains(R"(error getting appdata from service discovery: "C:\\discovery")"));

  const auto* bob = Find(*all, bob_);
  ASSERT_NE(bob, nullptr);
  EXPECT_TRUE(bob->service_discovery.IsEmpty());
  EXPECT_TRUE(log.Contains(fmt::format("Could not load paths for user {}: ", bob_)));
}

TEST_F(AllUsersTest, ProfileFolderThatIsNotAbsoluteRegistersNothing) {
  RunAsSystem();
  // A reference to an unset variable is kept, so the folder still begins with a percent sign and
  // is refused as not absolute. That happens before SetForUser is called, which is why bob's key
  // must not exist afterwards.
  SetProfile(bob_, "%ZARVO_UNSET_DRIVE%\\Users\\bob");
  Write(HKU, WhereAreYou(alice_), "DataDir", DefaultDiscovery("C:\\Users\\alice"));
  logger::Capture log;
  auto all = GetAllUsers();
  ASSERT_TRUE(all);
  const auto* bob = Find(*all, bob_);
  ASSERT_NE(bob, nullptr);
  EXPECT_TRUE(bob->service_discovery.IsEmpty());
  EXPECT_TRUE(log.Contains(fmt::format("unable to create local path: => {} profile folder", WhereAreYou(bob_))));
  EXPECT_FALSE(Exists(HKU, WhereAreYou(bob_)));
}

TEST_F(AllUsersTest, UnreadableProfileListGivesNoUsers) {
  RunAsSystem();
  // Opening the list now fails with file-not-found, and the code is expected to reach the caller
  // unchanged.
  ASSERT_TRUE(registry::DeleteTree(HKLM, layout::kProfileListKey));
  auto all = GetAllUsers();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Code(), platform::kErrorFileNotFound);
}

}  // namespace
}  // namespace reg
