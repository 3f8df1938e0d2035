// The stand-in desktop application as the updater meets it: a build's
// executable in Current, started for users without flags, answering from the
// machine's script and its stamped version, found through its discovery record.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_desktop_app/script.h"
#include "platform/registry.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"
#include "whitelabels/current.h"

namespace {

namespace reg = platform::registry;
using testing_support::AppJournal;

class FakeDesktopAppTest : public ::testing::Test {
 protected:
  FakeDesktopAppTest() {
    EXPECT_TRUE(platform::security::Logon(machine_.Root(), "bob"));
    auto build = releasefixture::MakeClientBuild(machine_.Host(paths_.current),
                                                 testing_support::StandInBuild({26, 8, 6, 2}));
    // EXPECT rather than ASSERT: a constructor cannot contain the return that ASSERT expands to.
    EXPECT_TRUE(build) << build.error().Message();
    machine_.RunAs("S-1-5-18", true);  // the test asks the applications as the updater does
  }

  [[nodiscard]] std::string Sid(const std::string& user) const {
    return platform::machine::Load(machine_.Root())->FindAccountByName(user)->sid;
  }
  // The DataDir value of `user`'s discovery key.
  [[nodiscard]] std::string DataDir(const std::string& user) const {
    // Goes through HKU and the user's SID because the test itself runs as S-1-5-18, so HKCU would
    // not be the hive in which the user's application looks up the same key.
    auto key = reg::Key::OpenKey(reg::HKU, Sid(user) + "\\" + servicediscovery::KeyPath(), reg::KEY_READ);
    return key ? key->GetStringValue("DataDir").value_or("<none>") : "<no key>";
  }
  void SetDataDir(const std::string& user, const std::string& folder) const {
    auto key = reg::Key::CreateKey(reg::HKU, Sid(user) + "\\" + servicediscovery::KeyPath(), reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue("DataDir", folder));
  }
  // Throws on failure, since ASSERT works only in functions returning void; googletest reports the
  // exception as a failure of the running test.
  [[nodiscard]] apprpc::Client Connect(const testing_support::StartedApp& app, const std::string& user) const {
    auto client = apprpc::NewWithDatadir(app.discovery, Sid(user));
    if (!client) throw std::runtime_error(client.error().Message());
    return std::move(*client);
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  const testing_support::UpdaterPaths paths_ = testing_support::DefaultUpdaterPaths();
};

TEST_F(FakeDesktopAppTest, StartedWithoutFlagsAnswersFromScriptAndStampedVersionAndJournalsEachUser) {
  // The top level gives alice query_ok true; bob's entry is laid over it, so he gets false and
  // version 9.9.9.9.
  testing_support::WriteAppScript(
      machine_, {{"query_ok", true}, {"users", {{"bob", {{"query_ok", false}, {"version", "9.9.9.9"}}}}}});
  // Must precede bob's start: the application picks its discovery folder once, while starting.
  SetDataDir("bob", "C:\\Users\\bob\\Discovery");

  auto alice = testing_support::StartCurrentApp(machine_, paths_, "alice", true);
  ASSERT_TRUE(alice) << alice.error().Message();
  auto bob = testing_support::StartCurrentApp(machine_, paths_, "bob", false);
  ASSERT_TRUE(bob) << bob.error().Message();

  // Without a DataDir alice's application takes the folder the updater
  // computes and registers it; bob's keeps his.
  const std::string alice_dir =
      "C:\\Users\\alice\\AppData\\Roaming\\" + whitelabels::CurrentConfig().DataFolderName() + "\\ServiceDiscovery";
  EXPECT_EQ(alice->discovery, alice_dir);
  EXPECT_EQ(DataDir("alice"), alice_dir);
  EXPECT_EQ(bob->discovery, "C:\\Users\\bob\\Discovery");

  auto to_alice = Connect(*alice, "alice");
  auto to_bob = Connect(*bob, "bob");
  EXPECT_EQ(to_alice.Version().value_or("failed"), "26.8.6.2");  // stamped into the build's image
  EXPECT_EQ(to_bob.Version().value_or("failed"), "9.9.9.9");
  // Each fallback pair differs from the expected one in both values, so a failed call cannot pass
  // as an answer.
  EXPECT_EQ(to_alice.QueryShutdown().value_or(std::pair{false, true}), std::pair(true, false));
  EXPECT_EQ(to_bob.QueryShutdown().value_or(std::pair{true, true}), std::pair(false, false));

  // The script is read again at every call.
  testing_support::WriteAppScript(machine_, {{"was_active", true}});
  EXPECT_EQ(to_alice.Shutdown().value_or(false), true);
  // The exit line is journaled after the discovery record is removed, whereas the Shutdown reply
  // comes before that; without this wait the next check could still find the record.
  ASSERT_TRUE(testing_support::WaitFor([&] { return AppJournal(machine_, "alice", "exit").size() == 1; },
                                       std::chrono::seconds(20)));
  EXPECT_FALSE(servicediscovery::NewWithDatadir(alice->discovery).Find("windowsapp"));

  const auto starts = AppJournal(machine_, "", "start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["user"], "alice");
  EXPECT_EQ(starts[0]["sid"], Sid("alice"));
  EXPECT_EQ(starts[0]["args"], nlohmann::json::array({"--active"}));
  EXPECT_EQ(starts[0]["active"], true);
  EXPECT_EQ(starts[0]["image"], paths_.current_exe);
  EXPECT_EQ(starts[1]["user"], "bob");
  EXPECT_EQ(starts[1]["args"], nlohmann::json::array());
  EXPECT_EQ(starts[1]["active"], false);
  EXPECT_EQ(testing_support::AppMethods(machine_, "alice"),
            (std::vector<std::string>{"GetVersion", "QueryShutdown", "Shutdown"}));
  // Bob was never asked to shut down, so his list ends at QueryShutdown.
  EXPECT_EQ(testing_support::AppMethods(machine_, "bob"), (std::vector<std::string>{"GetVersion", "QueryShutdown"}));
  for (const auto& call : AppJournal(machine_, "bob", "call")) EXPECT_EQ(call["sid"], Sid("bob"));
}

TEST_F(FakeDesktopAppTest, ScriptedFaultsReachTheCaller) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // of GetVersion
    // Whether NotifyStartupPreference fails as well: a "fail" list affects just the methods it
    // names, a script that cannot be read affects every call.
    bool ping_fails;
  };
  const Case cases[] = {
      {"failing method", R"({"fail":["GetVersion"]})", "told to fail", false},
      {"script that is no JSON", "{", "script: ", true},
      {"entry of the wrong type", R"({"users":{"alice":{"query_ok":"yes"}}})", "script: ", true},
  };
  // One process serves all the cases, because rewriting the script is enough to change its next
  // answer.
  auto alice = testing_support::StartCurrentApp(machine_, paths_, "alice", false);
  ASSERT_TRUE(alice) << alice.error().Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.WriteFile(fakes::desktop_app::kScript, c.script);
    auto client = Connect(*alice, "alice");
    auto version = client.Version();
    ASSERT_FALSE(version);
    // For script errors only the "script: " prefix is compared, which leaves the JSON library's
    // own wording open.
    EXPECT_NE(version.error().Message().find("code = Internal desc = " + c.error), std::string::npos)
        << version.error().Message();
    EXPECT_EQ(!client.NotifyStartupPreference(true), c.ping_fails);
  }
}

}  // namespace
