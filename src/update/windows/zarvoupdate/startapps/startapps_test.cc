// Starting the recorded applications for their users on a simulated machine:
// alice (an administrator, at the console, session 1), bob (logged on in
// session 2) and carol and dave (without tasks). The updater's run is a
// program installed in the install root, run as alice elevated as the
// maintenance in her session is; the users' tasks run a stand-in updater
// that records how it was called, and the launch journal shows who started
// what. The tasks run at the highest level the user has: elevated for alice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/path/files/files.h"
#include "simcontrol/machine.h"
#include "platform/process.h"
#include "simcontrol/process.h"
#include "platform/taskscheduler.h"
#include "simcontrol/taskscheduler.h"
#include "fakes/http_sink/http_sink.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/tool_run.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "whitelabels/current.h"

namespace startapps {
namespace {

namespace proc = platform::process;
namespace ts = platform::taskscheduler;
using application::UIApplication;

constexpr std::string_view kRoot = "C:\\Program Files\\Zarvo";

std::string InRoot(std::string_view name) { return fmt::format("{}\\{}", kRoot, name); }

class StartAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info);
    for (const auto& account : info->accounts) names_[account.sid] = account.name;
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      users_[name] = {.name = name, .domain = "DESKTOP-SIM", .sid = info->FindAccountByName(name)->sid};
    }
    info->sessions.push_back({.id = 2, .sid = users_["bob"].sid});
    ASSERT_TRUE(platform::machine::Save(machine_.Root(), *info));

    machine_.InstallProgram(ZARVO_STARTAPPS_TOOL, InRoot("startapps_tool.exe"));
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, InRoot(wl_.WindowsUpdaterName()));
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, CurrentExe());
    for (const char* name : {"alice", "bob"}) {
      Register(tasks::kTaskStart, users_[name]);
      Register(tasks::kTaskStartToTray, users_[name]);
    }
    machine_.RunAs(platform::machine::kSystemSid, false);
    ASSERT_TRUE(files::MkdirAll(wl_.ProgramDataPath()));
  }

  // A per-user task of the table as the task manager registers it: the
  // updater with the task's switch, as the user, in the user's session.
  void Register(const tasks::Task& task, const users::WindowsUser& user) {
    auto service = ts::ConnectAsOperator(machine_.Root());
    ASSERT_TRUE(service);
    ts::TaskDefinition definition;
    definition.principal = ts::Principal{user.sid, "", ts::kLogonInteractiveToken, 1};
    definition.action = ts::ExecAction{InRoot(wl_.WindowsUpdaterName()), task.argument, ""};
    auto path = fmt::format("\\{}\\{}", wl_.DataFolderName(), task.NameWithUser(user).value());
    ASSERT_TRUE(service->RegisterTask(path, definition));
  }

  UIApplication Entry(const std::string& name, bool was_active, bool current) {
    return {.user = std::make_shared<users::WindowsUser>(users_[name]), .was_active = was_active, .current = current};
  }

  struct Run {
    std::string error;
    std::vector<std::string> log;
  };
  // Runs the tool as alice, elevated, in her session.
  Run RunTool(const std::vector<std::string>& mode) {
    const auto result = testing_support::RunTool(machine_, {users_["alice"].sid, true, 1}, InRoot("startapps_tool.exe"),
                                                 mode);
    Run run;
    if (result.is_null()) return run;
    run.error = result["error"].get<std::string>();
    run.log = result["log"].get<std::vector<std::string>>();
    return run;
  }

  // The starts of the launch journal from line `from` on, as
  // "<user>:<session>[(elevated)] <exe> <arguments as JSON>" (the exe without
  // a long-path prefix): those of the application when `application`, else
  // all others but the tool's own.
  std::vector<std::string> Starts(std::size_t from, bool application = false) const {
    std::vector<std::string> starts;
    const auto journal = Journal();
    for (std::size_t i = from; i < journal.size(); ++i) {
      const auto& start = journal[i];
      auto exe = start["exe"].get<std::string>();
      if (exe.starts_with("\\\\?\\")) exe.erase(0, 4);
      if (exe == InRoot("startapps_tool.exe") || (exe == CurrentExe()) != application) continue;
      const auto sid = start["sid"].get<std::string>();
      starts.push_back(fmt::format("{}:{}{} {} {}", names_.contains(sid) ? names_.at(sid) : sid,
                                   start["session"].get<int>(), start["elevated"].get<bool>() ? "(elevated)" : "", exe,
                                   start["args"].dump()));
    }
    return starts;
  }
  // The application's starts from line `from` on, once there are `count` of
  // them (Molvest.exe starts it after the updater's run has ended), or after
  // five seconds.
  std::vector<std::string> ApplicationStarts(std::size_t from, std::size_t count) const {
    std::vector<std::string> starts;
    const auto started = [&] {
      starts = Starts(from, true);
      return starts.size() >= count;
    };
    if (!testing_support::WaitFor(started, std::chrono::seconds(5))) {
      ADD_FAILURE() << starts.size() << " of " << count << " starts of the application after 5 s";
    }
    return starts;
  }
  std::string CurrentExe() const { return InRoot("Data\\Current\\" + wl_.WindowsExecutableName()); }
  std::vector<nlohmann::json> Journal() const { return testing_support::Launches(machine_); }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob", "carol", "dave"}}};
  const whitelabels::Whitelabel& wl_ = whitelabels::CurrentConfig();
  std::map<std::string, std::string> names_;
  std::map<std::string, users::WindowsUser> users_;
};

// The lines of the starts (those beginning "Failed to start"), each cut after
// the user's name and ": ", where the error follows.
std::vector<std::string> Failures(const std::vector<std::string>& log) {
  std::vector<std::string> failures;
  for (const auto& line : log) {
    if (line.starts_with("Failed to start")) failures.push_back(line.substr(0, line.find(": ") + 2));
  }
  return failures;
}

TEST_F(StartAppsTest, EachEntryIsStartedDirectlyOrThroughItsUsersTask) {
  const std::string updater = InRoot(wl_.WindowsUpdaterName());
  const std::string molvest = InRoot("Molvest.exe");
  const std::string app = CurrentExe();
  // Molvest.exe is given the application in long-path form and the argument text.
  const auto via_molvest = [&](std::string_view text) {
    return fmt::format("alice:1(elevated) {} {}", molvest, nlohmann::json({"\\\\?\\" + app, text}).dump());
  };
  struct Case {
    std::string name;
    std::vector<UIApplication> apps;
    bool molvest;  // the de-elevation launcher is installed
    std::vector<std::string> starts;
    std::vector<std::string> application_starts;  // by Molvest.exe
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases{
      {"a current active entry directly, then a tray start",
       {Entry("alice", true, true), Entry("bob", false, false)},
       true,
       {via_molvest("--active"), fmt::format("bob:2 {} [\"-launch\"]", updater)},
       {fmt::format("alice:1 {} [\"--active\"]", app)},
       {}},
      {"a current entry not active gets no argument",
       {Entry("alice", false, true)},
       true,
       {via_molvest("")},
       {fmt::format("alice:1 {} []", app)},
       {}},
      {"a failed direct start falls back to the user's Start task",
       {Entry("alice", true, true), Entry("bob", true, false)},
       false,
       {fmt::format("alice:1(elevated) {} [\"-start\"]", updater), fmt::format("bob:2 {} [\"-start\"]", updater)},
       {},
       {"Failed to start for current user \"alice\": "}},
      {"neither current nor active: only the tray task",
       {Entry("alice", false, false)},
       true,
       {fmt::format("alice:1(elevated) {} [\"-launch\"]", updater)},
       {},
       {}},
      {"users without tasks are named and the rest still start",
       {Entry("carol", true, false), Entry("bob", false, false), Entry("dave", false, false)},
       true,
       {fmt::format("bob:2 {} [\"-launch\"]", updater)},
       {},
       {"Failed to start for user \"carol\": ", "Failed to start to tray for user \"dave\": "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.molvest) {
      machine_.InstallProgram(ZARVO_MOLVEST, molvest);
    } else {
      std::filesystem::remove(machine_.Host(molvest));
    }
    (void)files::Remove(application::GetAppsToStartFile(wl_));  // each case its own list
    ASSERT_TRUE(application::SaveAll(wl_, c.apps));
    const auto from = Journal().size();

    const auto run = RunTool({"launch-for-users"});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(Starts(from), c.starts);
    EXPECT_EQ(ApplicationStarts(from, c.application_starts.size()), c.application_starts);
    EXPECT_EQ(Failures(run.log), c.failures);
  }
}

TEST_F(StartAppsTest, AnEmptyListStartsNothingAndLogsNothing) {
  ASSERT_TRUE(application::SaveAll(wl_, {}));
  const auto from = Journal().size();
  const auto run = RunTool({"launch-for-users"});
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.log, std::vector<std::string>{});
  EXPECT_EQ(Starts(from), std::vector<std::string>{});
}

TEST_F(StartAppsTest, DoLaunchStartsTheRunningUsersAppAndReportsOnlyItsFailure) {
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
  ASSERT_TRUE(sink) << sink.error().Message();
  const std::string molvest = InRoot("Molvest.exe");
  machine_.InstallProgram(ZARVO_MOLVEST, molvest);
  auto from = Journal().size();
  auto run = RunTool({"do-launch", "1", (*sink)->Url()});
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(ApplicationStarts(from, 1), std::vector<std::string>{fmt::format("alice:1 {} [\"--active\"]", CurrentExe())});

  std::filesystem::remove(machine_.Host(molvest));
  from = Journal().size();
  run = RunTool({"do-launch", "0", (*sink)->Url()});
  EXPECT_NE(run.error.find("The system cannot find the file specified."), std::string::npos) << run.error;
  EXPECT_EQ(Starts(from), std::vector<std::string>{});

  // The launch step reports every call; DoLaunch adds its own only on failure.
  auto events = (*sink)->WaitForRecords(3);
  std::vector<std::string> names;
  for (const auto& event : events) {
    names.push_back(event["json"]["Name"].get<std::string>());
    if (names.size() > 1) {
      EXPECT_EQ(event["json"].value("Error", ""), run.error) << names.back();
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"LaunchApplication", "LaunchApplication", "DoLaunch"}));
}

}  // namespace
}  // namespace startapps
