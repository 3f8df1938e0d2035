// Every profile's brand folder under AppData\Roaming, on a scratch machine
// whose users planted links where an elevated uninstallation walks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/uninstall/internal.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Runs removeAppdataOf as an elevated alice on a machine with three user profiles. Only alice_'s
// AppData path is handed over; the other profiles are found by listing the folder derived from it,
// so a test prepares files and links in any profile and makes a single call.
class RemoveAppdataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    alice_.name = "alice";
    alice_.sid = info->FindAccountByName("alice")->sid;
    // The profiles folder C:\Users and the names AppData and Roaming are all taken from this path.
    alice_.appdata = localpath::NewFromAbsolute("C:\\Users\\alice\\AppData\\Roaming");
    machine_.RunAs(alice_.sid, true);
  }

  // <profile>\AppData\Roaming\<brand>[\<below>] of `user`.
  std::string Brand(std::string_view user, std::string_view below = {}) const {
    std::string path = fmt::format("C:\\Users\\{}\\AppData\\Roaming\\{}", user, brand_);
    if (!below.empty()) path += fmt::format("\\{}", below);
    return path;
  }
  bool Exists(std::string_view windows_path) const { return std::filesystem::exists(machine_.Host(windows_path)); }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob", "carol"}}};
  // Taken from the current white label, so the paths built here match whichever brand the tests
  // are built for.
  const std::string brand_ = whitelabels::CurrentConfig().DataFolderName();
  users::WindowsUser alice_;
};

TEST_F(RemoveAppdataTest, EveryProfilesBrandFolderGoesNowWhatIsInUseStaysUnscheduledAndLinksGoAsLinks) {
  // alice's folder holds a file in use: it stays, and nothing is left for
  // the boot in her profile.
  machine_.WriteFile(Brand("alice", "settings.json"), "{}");
  machine_.WriteFile(Brand("alice", "Logs\\inuse.log"), "held");
  // This link sits beside the file in use, inside a folder that has to stay, and must still be
  // removed itself.
  ASSERT_TRUE(platform::fs::CreateJunction(Brand("alice", "Logs\\linked"), "C:\\Secret"));
  machine_.WriteFile(Brand("bob", "ServiceDiscovery\\windowsapp"), "{}");
  ASSERT_TRUE(platform::fs::CreateJunction(Brand("bob", "linked"), "C:\\Secret"));
  machine_.WriteFile("C:\\Secret\\keep.txt", "secret");
  // carol's Roaming leads into the machine's ProgramData, where the brand
  // keeps its own folder.
  std::filesystem::remove_all(machine_.Host("C:\\Users\\carol\\AppData\\Roaming"));
  // The real Roaming folder had to go first, as the junction takes its name. Following it would
  // reach the machine's own brand folder, which has the same name as the one being deleted.
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Users\\carol\\AppData\\Roaming", "C:\\ProgramData"));
  machine_.WriteFile(fmt::format("C:\\ProgramData\\{}\\keep.txt", brand_), "machine's");
  // A junction planted among the profiles, leading to a look-alike profile.
  machine_.WriteFile(fmt::format("C:\\Victim\\AppData\\Roaming\\{}\\precious.txt", brand_), "precious");
  // The target has the full AppData\Roaming\<brand> layout, so only the refusal to treat a link as
  // a profile protects precious.txt.
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Users\\evil", "C:\\Victim"));

  auto hold = platform::fs::HoldExclusive(Brand("alice", "Logs\\inuse.log"));
  ASSERT_TRUE(hold) << hold.error().Message();
  // The optional lets the test let go of the file halfway through, before the reboot, and not only
  // at the end of its scope.
  std::optional<platform::fs::File> held(std::move(*hold));
  const logger::Capture log;
  removeAppdataOf(alice_, brand_);

  const std::string unable = "Unable to set appdata to delete on next reboot ";
  // The order of the lines follows the folder listing, so it is left open. The three entries that
  // stay for alice are inuse.log, the Logs folder holding it and the brand folder itself. The
  // planted "evil" junction is passed over without a line, so the four matchers account for the
  // whole log.
  EXPECT_THAT(log.Lines(),
              UnorderedElementsAre(
                  StartsWith(unable + Brand("alice") + " is not deleted at boot, as it lies in a user's profile; "
                                                       "3 entries stay: "),
                  unable + Brand("bob") + ": The system cannot find the file specified.",  // all gone
                  StartsWith(unable),                                                     // Public: none
                  fmt::format("Skipping {}: C:\\Users\\carol\\AppData\\Roaming is a link", Brand("carol"))));
  EXPECT_FALSE(Exists(Brand("bob")));
  EXPECT_FALSE(Exists(Brand("alice", "settings.json")));
  EXPECT_FALSE(Exists(Brand("alice", "Logs\\linked")));
  EXPECT_TRUE(Exists(Brand("alice", "Logs\\inuse.log")));

  // Released before the reboot, so that the file's survival shows that no deletion was scheduled,
  // not merely that the file was still held.
  held.reset();
  auto rebooted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(rebooted) << rebooted.error().Message();
  EXPECT_THAT(*rebooted, ::testing::IsEmpty()) << "nothing in a profile is deleted at boot";
  EXPECT_TRUE(Exists(Brand("alice", "Logs\\inuse.log")));
  // These three files lie behind the links met on the way: those in the brand folders, carol's
  // Roaming and the planted profile. A link that was followed would have cost one of them.
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\keep.txt"), "secret");
  EXPECT_EQ(machine_.ReadFile(fmt::format("C:\\ProgramData\\{}\\keep.txt", brand_)), "machine's");
  EXPECT_EQ(machine_.ReadFile(fmt::format("C:\\Victim\\AppData\\Roaming\\{}\\precious.txt", brand_)), "precious");
  EXPECT_TRUE(Exists("C:\\Users\\evil"));
}

TEST_F(RemoveAppdataTest, ProfilesFolderThatCannotBeFormedOrReadRemovesNothing) {
  struct Case {
    const char* appdata;
    const char* logged;
  };
  machine_.WriteFile(Brand("bob", "settings.json"), "{}");
  // The first path has four components, but dropping the last three leaves only the drive, which
  // is refused. The second gives C:\Nowhere, a well-formed folder that cannot be opened, so it
  // fails one step later and with another message.
  for (const Case& c : {
           Case{"C:\\alice\\AppData\\Roaming", "Unable to find the profiles folder => cannot form the profiles folder"},
           Case{"C:\\Nowhere\\alice\\AppData\\Roaming", "Could not read "},
       }) {
    users::WindowsUser user = alice_;
    user.appdata = localpath::NewFromAbsolute(c.appdata);
    // A new capture for each case, as exactly one line is expected from each call.
    const logger::Capture log;
    removeAppdataOf(user, brand_);
    EXPECT_THAT(log.Lines(), ::testing::ElementsAre(StartsWith(c.logged))) << c.appdata;
    // bob's folder lies under the usual C:\Users, so it would be lost if a failure fell back to
    // that folder.
    EXPECT_TRUE(Exists(Brand("bob", "settings.json"))) << c.appdata;
  }
  auto rebooted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(rebooted);
  EXPECT_TRUE(rebooted->empty());
}

}  // namespace
}  // namespace uninstall
