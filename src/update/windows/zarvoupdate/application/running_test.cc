// The running applications of a machine's users, with real stand-in
// applications: alice, bob and carol, each with a discovery folder of their
// own, and the updater's test running as SYSTEM as the maintenance does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/application/application.h"

namespace application {
namespace {

namespace proc = platform::process;
namespace reg = platform::registry;
using namespace std::chrono_literals;

constexpr std::string_view kApp = "C:\\Tools\\fake_desktop_app.exe";

// The registry value, the application's --discovery-dir flag and the expected results all take the
// folder from here, so that they agree.
std::string DiscoveryDir(std::string_view user) {
  return fmt::format("C:\\Users\\{}\\AppData\\Roaming\\Brand\\ServiceDiscovery", user);
}

// Gives each test a fresh machine with three logged-on users whose hives name a discovery folder,
// but with no application running. Tests start the ones they need through StartApp.
class RunningAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.InstallProgram(ZARVO_FAKE_DESKTOP_APP, kApp);
    machine_.RunAs(platform::machine::kSystemSid, false);
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info);
    for (const char* user : {"alice", "bob", "carol"}) {
      // Kept by name, since the hive path under HKU, the process identity and the expectations all
      // need the SID.
      sids_[user] = info->FindAccountByName(user)->sid;
      // Every user is logged on, so every hive is loaded.
      ASSERT_TRUE(platform::security::Logon(machine_.Root(), user));
      // The discovery key the desktop application registers for its user.
      auto key = reg::Key::CreateKey(reg::HKU, sids_[user] + "\\" + servicediscovery::KeyPath(), reg::KEY_ALL_ACCESS);
      ASSERT_TRUE(key) << key.error().Message();
      ASSERT_TRUE(key->first.SetStringValue("DataDir", DiscoveryDir(user)));
    }
  }

  // Starts `user`'s application with these flags; returns once its record
  // is published.
  proc::ProcessInformation StartApp(const std::string& user, std::vector<std::string> flags) {
    const auto record = machine_.Host(DiscoveryDir(user)) / "windowsapp";
    // A record left by an earlier process would end the wait below at once, before the new process
    // has published its own. It is no error if there is none.
    std::filesystem::remove(record);
    std::vector<std::string> args{std::string(kApp), "--discovery-dir", DiscoveryDir(user)};
    args.insert(args.end(), flags.begin(), flags.end());
    // The process runs under the user's own SID, because apprpc accepts a record only when the
    // process listening on its port runs as that user.
    auto started = proc::StartProcessAs(machine_.Root(), {sids_[user], false, 1}, kApp, proc::BuildCommandLine(args));
    // Throws because the ASSERT macros work only in functions returning void; GoogleTest reports
    // the exception as a failure of the test.
    if (!started) throw std::runtime_error(started.error().Message());
    if (!testing_support::WaitFor([&] { return std::filesystem::exists(record); }, 10s)) {
      throw std::runtime_error("the application published no record");
    }
    return std::move(*started);
  }

  // A wait of zero only polls: a timeout means the process has not ended.
  static bool Running(const proc::ProcessInformation& app) {
    return proc::WaitForSingleObject(app.process, 0).value_or(0) == proc::kWaitTimeout;
  }
  // Allows up to five seconds, as a process may end some time after it answered its shutdown.
  static bool Exits(const proc::ProcessInformation& app) {
    return proc::WaitForSingleObject(app.process, 5000).value_or(0) == proc::kWaitObject0;
  }

  // The lines of this package (those of the user listing and of the discovery
  // left out).
  static std::vector<std::string> OwnLines(const logger::Capture& log) {
    std::vector<std::string> lines;
    for (auto& line : log.Lines()) {
      // These lines come from other packages and would upset the tests that compare the remaining
      // lines exactly and in order.
      if (!line.starts_with("Init user ") && !line.starts_with("Found ") && !line.starts_with("service.disc")) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // Declared as alice, bob, carol, the order in which the tests expect their applications to be
  // listed.
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob", "carol"}}};
  std::map<std::string, std::string> sids_;
};

// Bob's hive names a folder that is not one of his own profile, holding a
// stale record: SYSTEM neither reads nor prunes it there, and says so.
TEST_F(RunningAppsTest, ADiscoveryFolderOutsideTheUsersProfileIsNeitherReadNorPruned) {
  // The host folder behind the share \\fileserver\drop, for the last of the three cases below.
  std::filesystem::create_directories(machine_.Root() / "shares" / "fileserver" / "drop" / "sd");
  const std::string stale = R"({"Name":"windowsapp","Pid":2147483632})";
  // A system folder, a folder in another user's profile and a network share: each is outside bob's
  // own profile.
  for (const std::string folder : {"C:\\Windows\\System32", "C:\\Users\\alice\\Documents\\sd",
                                   "\\\\fileserver\\drop\\sd"}) {
    SCOPED_TRACE(folder);
    machine_.WriteFile(folder + "\\windowsapp", stale);
    auto key = reg::Key::CreateKey(reg::HKU, sids_["bob"] + "\\" + servicediscovery::KeyPath(), reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    // Replaces the folder that SetUp registered for bob; alice and carol keep theirs, which hold
    // no record.
    ASSERT_TRUE(key->first.SetStringValue("DataDir", folder));

    logger::Capture log;
    auto apps = GetAllRunningApps();
    ASSERT_TRUE(apps) << apps.error().Message();
    EXPECT_EQ(apps->size(), 0u);
    // Stops here when the file is gone, since the next line reads it.
    ASSERT_TRUE(std::filesystem::exists(machine_.Host(folder + "\\windowsapp"))) << "the stale record was pruned";
    EXPECT_EQ(machine_.ReadFile(folder + "\\windowsapp"), stale);
    std::vector<std::string> skipped;
    for (const auto& line : OwnLines(log)) {
      if (line.starts_with("Skipping the discovery records of user bob (" + sids_["bob"] + "): ")) {
        skipped.push_back(line);
      }
    }
    // Exactly one line for bob, with his name and SID; on failure the whole log is printed,
    // including the lines OwnLines drops.
    EXPECT_EQ(skipped.size(), 1u) << ::testing::PrintToString(log.Lines());
  }
}

// Runs the listing twice: first with bob alive, alice dead and carol never started, then with
// alice started again. The first pass checks that the dead and the missing application give
// neither an entry nor a log line.
TEST_F(RunningAppsTest, EveryUserWithALiveAppIsListedInTheUsersOrderAndNoOneElseIsLogged) {
  auto bob = StartApp("bob", {"--version", "2.0.0.0"});
  auto dead = StartApp("alice", {});
  ASSERT_TRUE(proc::TerminateProcess(dead.process, 1));
  // The process must have ended before the listing, or alice could still be found as running.
  ASSERT_TRUE(Exits(dead));  // alice's record stays behind, naming a dead process
  // carol's discovery folder does not exist.

  logger::Capture log;
  auto apps = GetAllRunningApps();
  ASSERT_TRUE(apps) << apps.error().Message();
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].user->name, "bob");
  EXPECT_EQ((*apps)[0].user->sid, sids_["bob"]);
  EXPECT_FALSE((*apps)[0].was_active || (*apps)[0].current);
  ASSERT_TRUE((*apps)[0].client);
  EXPECT_EQ((*apps)[0].client->Version().value_or(""), "2.0.0.0");
  // Empty because both alice and carol end in kErrNoRunningApp, which is not logged.
  EXPECT_EQ(OwnLines(log), std::vector<std::string>{});

  StartApp("alice", {"--version", "1.0.0.0"});
  apps = GetAllRunningApps();
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  // Alice comes first although bob's application was started earlier: the order is that of the
  // users, not of the starts.
  EXPECT_EQ((*apps)[0].user->name, "alice");
  EXPECT_EQ((*apps)[0].client->Version().value_or(""), "1.0.0.0");
  EXPECT_EQ((*apps)[1].user->name, "bob");
}

// Each case starts its applications, asks once, and compares the answer as well as the exact log
// lines, which show who was asked and in what order.
TEST_F(RunningAppsTest, TheShutdownQueryFollowsTheDecisionRule) {
  using Args = std::vector<std::string>;
  using Flags = std::optional<Args>;  // nullopt: no application
  struct Case {
    std::string name;
    Flags alice, bob;
    ShutdownAnswer expected;
    std::vector<std::string> lines;
  };
  const std::string failed = "rpc error: code = Internal desc = told to fail";
  // In "one refuses" alice's reply has both fields false, which prints as empty text, and bob's ok
  // cannot undo it. In "force ends the query at once" bob would refuse, but there is no line for
  // him because he is never asked. The failed calls leave the answer as it was: false comes from
  // bob's refusal in one case, and true is the untouched start value in the other.
  const std::vector<Case> cases{
      {"one refuses", Args{}, Args{"--query-ok"}, {false, false},
       {"Querying app for user alice", "QueryShutdown: ", "Querying app for user bob", "QueryShutdown: Ok: true"}},
      {"all agree", Args{"--query-ok"}, Args{"--query-ok"}, {true, false},
       {"Querying app for user alice", "QueryShutdown: Ok: true", "Querying app for user bob",
        "QueryShutdown: Ok: true"}},
      {"force ends the query at once", Args{"--query-force"}, Args{}, {true, true},
       {"Querying app for user alice", "QueryShutdown: Force: true"}},
      {"a failed call counts neither way", Args{"--fail", "QueryShutdown"}, Args{}, {false, false},
       {"Querying app for user alice", "Warning: Failed to query app for user alice: " + failed,
        "Querying app for user bob", "QueryShutdown: "}},
      {"every call failed", Args{"--fail", "QueryShutdown"}, std::nullopt, {true, false},
       {"Querying app for user alice", "Warning: Failed to query app for user alice: " + failed}},
      {"no application", std::nullopt, std::nullopt, {true, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<proc::ProcessInformation> apps;
    if (c.alice) apps.push_back(StartApp("alice", *c.alice));
    if (c.bob) apps.push_back(StartApp("bob", *c.bob));

    // Capturing starts after the applications are up, so that it holds the lines of the query
    // alone.
    logger::Capture log;
    auto answer = QueryAllAppsForShutdown();
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->ok, c.expected.ok);
    EXPECT_EQ(answer->force, c.expected.force);
    EXPECT_EQ(OwnLines(log), c.lines);
    // Checked before the processes are ended on the next line, which leaves the following case to
    // start with none running.
    for (const auto& app : apps) EXPECT_TRUE(Running(app)) << "asking shuts nothing down";
    (void)proc::TerminateMachineProcesses(machine_.Root());
  }
}

// Three applications, of which the middle one fails its shutdown: it must be missing from the
// result without stopping the loop before carol.
TEST_F(RunningAppsTest, AppsThatShutDownAreReturnedWithWasActiveAndExit) {
  auto alice = StartApp("alice", {"--was-active"});
  auto bob = StartApp("bob", {"--fail", "Shutdown"});
  auto carol = StartApp("carol", {});

  logger::Capture log;
  auto stopped = ShutdownAllApps();
  ASSERT_TRUE(stopped) << stopped.error().Message();
  ASSERT_EQ(stopped->size(), 2u);
  const auto& first = (*stopped)[0];
  EXPECT_EQ(first.user->name, "alice");
  EXPECT_EQ(first.user->sid, sids_["alice"]);
  // The entry carries a full copy of the user, discovery folder included, not only the name and
  // SID.
  EXPECT_EQ(first.user->service_discovery.String(), DiscoveryDir("alice"));
  EXPECT_TRUE(first.was_active);
  EXPECT_FALSE(first.current);
  // No client is returned, since a successful shutdown closes its connection.
  EXPECT_FALSE(first.client);
  EXPECT_EQ((*stopped)[1].user->name, "carol");
  EXPECT_FALSE((*stopped)[1].was_active);
  EXPECT_FALSE((*stopped)[1].client);

  EXPECT_EQ(OwnLines(log), std::vector<std::string>{"Warning: Failed to shutdown app for user bob: rpc error: code = "
                                                    "Internal desc = told to fail"});
  EXPECT_TRUE(Exits(alice));
  EXPECT_TRUE(Exits(carol));
  // Bob's application refused the call, so it must not have been ended by other means.
  EXPECT_TRUE(Running(bob));
}

// An application that answered its shutdown may run on for a while; its
// entry carries its process, and the wait ends once that has ended.
TEST_F(RunningAppsTest, ShutDownAppsComeWithTheirProcessesToWaitFor) {
  const std::string release = "C:\\Users\\Public\\release";
  auto alice = StartApp("alice", {"--linger-until", release});

  auto stopped = ShutdownAllApps();
  ASSERT_TRUE(stopped) << stopped.error().Message();
  ASSERT_EQ(stopped->size(), 1u);
  ASSERT_TRUE((*stopped)[0].process);
  // Compared with the pid from the start, to show that the handle is that of alice's application.
  EXPECT_EQ((*stopped)[0].process->Pid(), alice.pid);
  // With a limit of 0 the process is polled once and counted as running, without any delay.
  EXPECT_EQ(WaitForExit(*stopped, std::chrono::milliseconds(0)), 1u) << "it still runs";
  EXPECT_TRUE(Running(alice));

  machine_.WriteFile(release, "");
  // Two minutes is just an upper bound; the wait returns as soon as the process ends.
  EXPECT_EQ(WaitForExit(*stopped, std::chrono::minutes(2)), 0u);
  EXPECT_FALSE(Running(alice));
  // An entry without a process (as stored) counts as ended.
  EXPECT_EQ(WaitForExit(std::vector<UIApplication>{{.user = (*stopped)[0].user}}, std::chrono::milliseconds(0)), 0u);
}

}  // namespace
}  // namespace application
