// Whom a run acts for when -usr names another account: the SID names the
// user, the record's folders count only inside that user's profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/entry/internal.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace entry::internal {
namespace {

using localpath::LPath;

// Runs as alice for a record that names bob, with folders inside and outside of bob's profile,
// then covers a run for its own account and a SID without a profile.
TEST(ActingFor, ARecordOfAnotherAccountKeepsOnlyFoldersOfThatUsersProfile) {
  const testing_support::ScratchMachine machine({.users = {"alice", "bob"}, .admins = {"alice"}});
  const auto info = platform::machine::Load(machine.Root());
  ASSERT_TRUE(info) << info.error().Message();
  const std::string alice = info->FindAccountByName("alice")->sid;
  const std::string bob = info->FindAccountByName("bob")->sid;
  const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
  // What bob's discovery folder has to become after a refusal. It depends on the brand, so it is
  // built rather than written out.
  const std::string own_discovery = "C:/Users/bob/AppData/Roaming/" + brand.DataFolderName() + "/ServiceDiscovery";

  struct Case {
    std::string name;
    std::string sid;
    std::string appdata;
    std::string discovery;
    // True when the record has to come back unchanged, false when both folders have to be
    // replaced.
    bool kept;
  };
  // Apart from the folder of Public, the refused cases have a valid appdata, so the discovery
  // folder alone has to cause the refusal. The ".." case begins with bob's profile as text but
  // leads to alice's.
  const std::vector<Case> cases{
      {"bob's own folders", bob, "C:/Users/bob/AppData/Roaming", "C:/Users/bob/AppData/Roaming/x/sd", true},
      {"bob's folders in another letter case", bob, "c:/users/BOB/AppData/Roaming", "C:/USERS/bob/sd", true},
      {"a folder of Public", bob, "C:/Users/Public/m", "C:/Users/Public/m/sd", false},
      {"only the discovery folder elsewhere", bob, "C:/Users/bob/AppData/Roaming", "C:/Users/Public/m/sd", false},
      {"alice's documents", bob, "C:/Users/bob/AppData/Roaming", "C:/Users/alice/Documents/sd", false},
      {"out of the profile by ..", bob, "C:/Users/bob/AppData/Roaming", "C:/Users/bob/../alice/sd", false},
      {"a share", bob, "C:/Users/bob/AppData/Roaming", "//fileserver/drop/sd", false},
      {"a device path", bob, "C:/Users/bob/AppData/Roaming", "//?/C:/Users/bob/sd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    users::WindowsUser user{"bob", "DESKTOP-SIM", c.sid, LPath::FromRaw(c.appdata), LPath::FromRaw(c.discovery)};
    // The SID of alice stands for the run's own account, so the early return for equal SIDs is not
    // taken.
    const users::WindowsUser acting = ActingFor(user, alice, brand);
    EXPECT_EQ(acting.sid, c.sid);
    EXPECT_EQ(acting.name, "bob");
    if (c.kept) {
      EXPECT_EQ(acting, user);
    } else {
      // Appdata is checked too, because one refused folder replaces both.
      EXPECT_EQ(acting.appdata.Raw(), "C:/Users/bob/AppData/Roaming");
      EXPECT_EQ(acting.service_discovery.Raw(), own_discovery);
    }
  }

  // A run acting for its own account keeps its record, wherever its folders are.
  const users::WindowsUser own{"bob", "DESKTOP-SIM", bob, LPath::FromRaw("C:/Users/Public/m"),
                               LPath::FromRaw("C:/Users/Public/m/sd")};
  // The same folders of Public are refused above for another account. Here the SIDs are equal, so
  // no check is made.
  EXPECT_EQ(ActingFor(own, bob, brand), own);

  // An account without a profile keeps no folders.
  const users::WindowsUser stranger{"x", "", "S-1-5-21-1-2-3-4444", LPath::FromRaw("C:/Users/bob/AppData/Roaming"),
                                    LPath::FromRaw("C:/Users/bob/AppData/Roaming/sd")};
  // The folders lie in bob's existing profile, but the SID is not his. They have to be dropped,
  // because the SID and not the path decides whose profile counts.
  const auto without = ActingFor(stranger, alice, brand);
  EXPECT_TRUE(without.appdata.IsEmpty());
  EXPECT_TRUE(without.service_discovery.IsEmpty());
}

}  // namespace
}  // namespace entry::internal
