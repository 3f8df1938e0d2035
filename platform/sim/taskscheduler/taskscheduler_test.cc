/*
 * Runs the Task Scheduler API against a simulated machine and checks the results, error codes and
 * recorded launches. The tests connect as an elevated alice, register definitions built by one
 * helper, and then run, list, delete or fire them. The fixture's machine holds the current caller,
 * so the place of each RunAs call decides whose rights the following steps have. Processes that
 * were started are waited for before the records of them are read.
 */
#include "platform/taskscheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/taskscheduler.h"

namespace platform::taskscheduler {
namespace {

// SetUp passes this path to Install and ExecTask uses it as the action, so the two must stay the
// same for a run to start the fake program.
constexpr const char* kApp = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";

// An error without a code reads as 0, so a comparison with an expected code fails the test instead
// of reading an empty optional.
std::uint32_t CodeOf(const errors::Error& error) { return error.Code().value_or(0); }

// The definition has no triggers and default settings; tests add what they need. The highest run
// level is what makes alice's launch elevated in the run test.
TaskDefinition ExecTask(std::string user_id, int logon_type, std::string arguments) {
  TaskDefinition definition;
  definition.registration_info.author = "Zarvo AS";
  definition.principal.user_id = std::move(user_id);
  definition.principal.logon_type = logon_type;
  definition.principal.run_level = kRunLevelHighest;
  definition.action = ExecAction{kApp, std::move(arguments), ""};
  return definition;
}

class TaskSchedulerTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override { Install(ZARVO_FAKE_PROCESS, kApp); }

  // A connection as an elevated alice, as the updater's maintenance has it.
  TaskService ConnectAsAdmin() {
    // The switch must come before Connect, because a connection keeps the rights of the caller
    // that opened it: the run test goes on using one after switching to bob.
    machine_.RunAs(alice_, true);
    auto service = Connect();
    EXPECT_TRUE(service) << service.error().Message();
    return std::move(*service);
  }

  static void WaitForExit(std::uint32_t pid) {
    auto process = process::OpenProcess(process::kSynchronize, pid);
    if (!process) return;  // already gone
    // A failed wait is turned into a timeout, so both an error and a process still running after 5
    // seconds fail the test.
    EXPECT_EQ(process::WaitForSingleObject(*process, 5000).value_or(process::kWaitTimeout), process::kWaitObject0);
  }
};

// Registers one task for alice and one for SYSTEM, starts both while the caller is an unelevated
// bob, and checks that account, session and arguments come from the tasks and not from him.
TEST_F(TaskSchedulerTest, RunNowStartsTheActionAsItsPrincipalWithTheExactArguments) {
  auto service = ConnectAsAdmin();
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\" + alice_ + "\\Update",
                                   ExecTask(alice_, kLogonInteractiveToken, "-update \"two words\"")));
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\Maintain", ExecTask("SYSTEM", kLogonServiceAccount, "-maintain")));

  machine_.RunAs(bob_, false);  // who asks does not matter to who runs, once the service is connected
  // The task was registered as "Update". Asking for "update" checks that lookup ignores case, and
  // the path in the result that the stored spelling comes back.
  auto user_run = service.Run("\\Zarvo\\" + alice_ + "\\update");
  ASSERT_TRUE(user_run) << user_run.error().Message();
  EXPECT_EQ(user_run->path, "\\Zarvo\\" + alice_ + "\\Update");
  auto system_run = service.Run("\\zarvo\\Maintain");
  ASSERT_TRUE(system_run) << system_run.error().Message();
  // WaitForExit takes a failure to open the process as its end, so a caller without access to
  // these processes would not wait at all. Elevated alice is put back first.
  machine_.RunAs(alice_, true);
  WaitForExit(user_run->pid);
  WaitForExit(system_run->pid);

  auto launches = Launches();
  ASSERT_EQ(launches.size(), 2U);
  // Launches are expected in the order of the Run calls: alice's task first, then SYSTEM's.
  EXPECT_EQ(launches[0]["sid"], alice_);
  EXPECT_EQ(launches[0]["elevated"], true) << "highest run level of an administrator";
  EXPECT_EQ(launches[0]["session"], 1);
  EXPECT_EQ(launches[0]["exe"], kApp);
  // The registered text is one command line; the quotes group "two words" into a single argument
  // and are gone from the result.
  EXPECT_EQ(launches[0]["args"], nlohmann::json({"-update", "two words"}));
  EXPECT_EQ(launches[1]["sid"], machine::kSystemSid);
  // SYSTEM runs in session 0, apart from alice's session 1.
  EXPECT_EQ(launches[1]["session"], 0);
  EXPECT_EQ(launches[1]["args"], nlohmann::json({"-maintain"}));

  auto calls = Calls(kApp);
  ASSERT_EQ(calls.size(), 2U);
  for (const auto& call : calls) {
    // The two processes run side by side and may record their calls in either order, so each call
    // is recognised by its first argument and not by its index.
    bool user = call["args"][0] == "-update";
    EXPECT_EQ(call["env"]["ZARVO_SID"], user ? alice_ : machine::kSystemSid);
    if (user) {
      EXPECT_EQ(call["args"], nlohmann::json({"-update", "two words"}));
    }
  }
}

// Sets up tasks that each fail to run for one reason and checks the code for it, first as an
// administrator, then as a standard user, then from a second thread and on a closed connection.
TEST_F(TaskSchedulerTest, FailuresCarryTheComApiCodes) {
  auto admin = ConnectAsAdmin();
  ASSERT_TRUE(admin.RegisterTask("\\Zarvo\\" + bob_ + "\\Start", ExecTask(bob_, kLogonInteractiveToken, "-start")));
  auto disabled = ExecTask(alice_, kLogonInteractiveToken, "-start");
  disabled.settings.enabled = false;
  ASSERT_TRUE(admin.RegisterTask("\\Zarvo\\Disabled", disabled));
  auto no_demand = ExecTask(alice_, kLogonInteractiveToken, "-start");
  no_demand.settings.allow_demand_start = false;
  ASSERT_TRUE(admin.RegisterTask("\\Zarvo\\NoDemand", no_demand));
  // No account has this SID. Registration accepts it all the same, and the unmapped principal
  // shows up when the task is run.
  ASSERT_TRUE(admin.RegisterTask("\\Zarvo\\Ghost", ExecTask("S-1-5-21-9-9-9-1001", kLogonInteractiveToken, "")));
  ASSERT_TRUE(admin.RegisterTask("\\Zarvo\\System", ExecTask("SYSTEM", kLogonServiceAccount, "")));

  EXPECT_EQ(CodeOf(admin.Run("\\Zarvo\\Missing").error()), kHresultFileNotFound);
  // A missing folder on the way gives the same code as a missing task.
  EXPECT_EQ(CodeOf(admin.Run("\\NoFolder\\Start").error()), kHresultFileNotFound);
  EXPECT_EQ(CodeOf(admin.GetTasks("\\NoFolder").error()), kHresultFileNotFound);
  auto not_logged_on = admin.Run("\\Zarvo\\" + bob_ + "\\Start");
  ASSERT_FALSE(not_logged_on) << "bob is not logged on";
  EXPECT_EQ(CodeOf(not_logged_on.error()), kHresultNotLoggedOn);
  // Position 0 means the message begins with this text: the principal, shown by name, goes in
  // front of the system's wording.
  EXPECT_EQ(not_logged_on.error().Message().find("task principal bob: The operation being requested was not"), 0U)
      << not_logged_on.error().Message();
  EXPECT_EQ(CodeOf(admin.Run("\\Zarvo\\Disabled").error()), kHresultTaskDisabled);
  EXPECT_EQ(CodeOf(admin.Run("\\Zarvo\\NoDemand").error()), kHresultStartOnDemand);
  EXPECT_EQ(CodeOf(admin.Run("\\Zarvo\\Ghost").error()), kHresultNoneMapped);
  EXPECT_EQ(CodeOf(admin.GetTask("\\Zarvo\\Bad|Name").error()), kHresultInvalidName);
  // Wrapping an error must keep its code, or IsNotFound could no longer recognise it.
  EXPECT_TRUE(IsNotFound(admin.GetTask("\\Zarvo\\Missing").error().Wrap("get task")));
  // None of the refused runs above may have started a process.
  EXPECT_EQ(Launches().size(), 0U);

  // A standard caller may handle only its own account's tasks, in a folder
  // that lets it (the root).
  machine_.RunAs(alice_, false);
  auto user = Connect();
  ASSERT_TRUE(user);
  // The same path is accepted further down with alice as principal, so it is the SYSTEM principal
  // that is refused here and not the folder.
  EXPECT_EQ(CodeOf(user->RegisterTask("\\Mine", ExecTask("SYSTEM", kLogonServiceAccount, "")).error()),
            kHresultAccessDenied);
  EXPECT_EQ(CodeOf(user->Run("\\Zarvo\\System").error()), kHresultAccessDenied);
  EXPECT_EQ(CodeOf(user->DeleteFolder("\\Zarvo").error()), kHresultAccessDenied);
  EXPECT_TRUE(user->RegisterTask("\\Mine", ExecTask(alice_, kLogonInteractiveToken, "")));

  // The connection is bound to the thread that opened it.
  std::optional<errors::Error> other_thread;
  // join() returns after the thread has ended, so `other_thread` can be read below without a race.
  std::thread([&] { other_thread = user->GetTask("\\Mine").error(); }).join();
  ASSERT_TRUE(other_thread);
  EXPECT_EQ(CodeOf(*other_thread), kHresultWrongThread);
  user->Close();
  // This call comes from the thread that opened the connection, so the code can be due to Close
  // alone.
  EXPECT_EQ(CodeOf(user->GetTask("\\Mine").error()), kHresultInvalidHandle);
}

TEST_F(TaskSchedulerTest, FoldersNestKeepTheirCaseAndGoWithTheirTasks) {
  auto service = ConnectAsAdmin();
  auto first = ExecTask(alice_, kLogonInteractiveToken, "-start");
  first.triggers.push_back(Trigger{.type = TriggerType::Logon, .delay = "PT60S", .user_id = alice_});
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\" + alice_ + "\\Start", first));
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\" + alice_ + "\\Update", ExecTask(alice_, kLogonInteractiveToken, "")));
  // Registering again replaces the task, in the folder that exists, under the name that exists.
  auto second = first;
  // `second` is a copy, so `first` keeps its arguments and can be registered again further down.
  second.action->arguments = "-launch";
  second.settings.hidden = true;
  auto replaced = service.RegisterTask("\\ZARVO\\" + alice_ + "\\START", second);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(replaced->path, "\\Zarvo\\" + alice_ + "\\Start");

  EXPECT_EQ(service.GetFolders("\\").value(), std::vector<std::string>{"Zarvo"});
  auto tasks = service.GetTasks("\\zarvo\\" + alice_);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 2U);
  // The indexes rely on the listing putting "Start" before "Update".
  EXPECT_EQ((*tasks)[0].name, "Start");
  EXPECT_EQ((*tasks)[0].definition.action->arguments, "-launch");
  EXPECT_TRUE((*tasks)[0].definition.settings.hidden) << "hidden tasks are listed too";
  ASSERT_EQ((*tasks)[0].definition.triggers.size(), 1U);
  EXPECT_EQ((*tasks)[0].definition.triggers[0].user_id, alice_);
  EXPECT_EQ((*tasks)[0].definition.triggers[0].delay, "PT60S");
  EXPECT_EQ((*tasks)[0].definition.registration_info.author, "Zarvo AS");
  EXPECT_EQ(service.GetTasks("\\Zarvo").value().size(), 0U) << "only the tasks directly in the folder";
  // Folders and tasks share one set of names, so a task cannot take the path of an existing
  // folder.
  EXPECT_EQ(CodeOf(service.RegisterTask("\\Zarvo", first).error()), kHresultAlreadyExists);

  ASSERT_TRUE(service.DeleteTask("\\Zarvo\\" + alice_ + "\\update"));
  // Not found here shows that the deletion above, spelled "update", removed the task stored as
  // "Update".
  EXPECT_EQ(CodeOf(service.DeleteTask("\\Zarvo\\" + alice_ + "\\Update").error()), kHresultFileNotFound);
  // The folder still holds a subfolder with the "Start" task in it; deleting it takes the whole
  // tree along.
  ASSERT_TRUE(service.DeleteFolder("\\Zarvo"));
  EXPECT_EQ(CodeOf(service.GetFolder("\\Zarvo").error()), kHresultFileNotFound);
  EXPECT_EQ(CodeOf(service.GetTask("\\Zarvo\\" + alice_ + "\\Start").error()), kHresultFileNotFound);
  // The root cannot be deleted, even by an administrator.
  EXPECT_EQ(CodeOf(service.DeleteFolder("\\").error()), kHresultAccessDenied);
}

// Registers logon tasks for alice and bob and a boot task for SYSTEM, then fires one trigger at a
// time. A result list of size 1 shows that the other two tasks stayed out.
TEST_F(TaskSchedulerTest, FiringALogonRunsOnlyThatUsersTasks) {
  auto service = ConnectAsAdmin();
  auto for_user = [&](const std::string& sid, std::string arguments) {
    auto definition = ExecTask(sid, kLogonInteractiveToken, std::move(arguments));
    // The trigger names the same account as the principal, so the logon that fires the task is
    // that of the user it runs as.
    definition.triggers.push_back(Trigger{.type = TriggerType::Logon, .user_id = sid});
    return definition;
  };
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\" + alice_ + "\\Autostart", for_user(alice_, "-autostart alice")));
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\" + bob_ + "\\Autostart", for_user(bob_, "-autostart bob")));
  auto boot = ExecTask("SYSTEM", kLogonServiceAccount, "-maintain");
  boot.triggers.push_back(Trigger{.type = TriggerType::Boot});
  ASSERT_TRUE(service.RegisterTask("\\Zarvo\\Maintain", boot));

  // The user is given by account name while the trigger holds the value of `alice_`, so both must
  // resolve to one account for the task to fire.
  auto fired = FireTrigger(machine_.Root(), TriggerType::Logon, "alice");
  ASSERT_TRUE(fired) << fired.error().Message();
  ASSERT_EQ(fired->size(), 1U);
  EXPECT_EQ((*fired)[0].path, "\\Zarvo\\" + alice_ + "\\Autostart");
  ASSERT_TRUE((*fired)[0].started);
  WaitForExit((*fired)[0].started->pid);

  auto booted = FireTrigger(machine_.Root(), TriggerType::Boot);
  ASSERT_TRUE(booted);
  ASSERT_EQ(booted->size(), 1U);
  ASSERT_TRUE((*booted)[0].started);
  WaitForExit((*booted)[0].started->pid);

  auto launches = Launches();
  ASSERT_EQ(launches.size(), 2U);
  EXPECT_EQ(launches[0]["sid"], alice_);
  EXPECT_EQ(launches[0]["args"], nlohmann::json({"-autostart", "alice"}));
  EXPECT_EQ(launches[1]["sid"], machine::kSystemSid);
  // An unknown user is an error, not an empty list of fired tasks.
  EXPECT_FALSE(FireTrigger(machine_.Root(), TriggerType::Logon, "nobody"));
}

}  // namespace
}  // namespace platform::taskscheduler
