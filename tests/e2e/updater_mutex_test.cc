// The named mutex across whole runs of ZarvoUpdate: the test holds it in
// alice's session as a first run would, through the platform layer; a run of
// that session waits for it, a run of SYSTEM's session does not. SYSTEM's
// runs take theirs in a private namespace, where a standard user cannot make
// it first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sync.h"
#include "simcontrol/process.h"
#include "simcontrol/machine.h"
#include "testing/in_order.h"
#include "testing/mutex_probes.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"

namespace {

namespace process = platform::process;
namespace sync = platform::sync;
using namespace std::chrono_literals;
using testing_support::InOrder;
using testing_support::UpdaterMachine;

constexpr const char* kMutexName = "ZarvoUpdateMutex";
using platform::machine::kSystemSid;

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

std::uint32_t ExitCode(const process::ProcessInformation& run) {
  auto code = process::GetExitCodeProcess(run.process);
  return code ? *code : process::kStillActive;
}

// The mutex of alice's session (the test runs as alice, logged on in session
// 1), owned by the test's thread.
sync::Mutex HoldMutex() {
  auto mutex = sync::CreateMutex(nullptr, kMutexName);
  if (!mutex) throw std::runtime_error(mutex.error().Message());
  auto waited = sync::WaitForSingleObject(*mutex, 0);
  if (!waited || *waited != sync::kWaitObject0) throw std::runtime_error("the mutex is not free");
  return std::move(*mutex);
}

// While alice's run waits for the mutex, SYSTEM's run in session 0 goes all
// the way through its mode; once the holder lets go, alice's run takes the
// mutex and runs its mode.
TEST(UpdaterMutex, RunsOfOneSessionWaitForEachOtherAndRunsOfTwoSessionsOverlap) {
  const UpdaterMachine machine;
  const sync::Mutex held = HoldMutex();

  auto alice = machine.Start(machine.Alice(), {"-restartexplorer"});
  ASSERT_TRUE(alice) << alice.error().Message();
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return Logged(machine.LogLines(machine.AliceSid()), "Starting ZarvoUpdate"); }, 30s));

  const auto system = machine.Run(UpdaterMachine::System(), {"-restartexplorer"});
  EXPECT_EQ(system.code, 0) << system.output;
  EXPECT_TRUE(
      InOrder(machine.LogLines(kSystemSid), {"Starting ZarvoUpdate", "ROOT", "Restaring explorer failed =>"}));

  // Alice's run began first and is still short of its mode.
  EXPECT_FALSE(Logged(machine.LogLines(machine.AliceSid()), "ROOT"));
  EXPECT_EQ(ExitCode(*alice), process::kStillActive);

  ASSERT_TRUE(sync::ReleaseMutex(held));
  ASSERT_TRUE(testing_support::WaitFor([&] { return ExitCode(*alice) != process::kStillActive; }, 60s));
  EXPECT_EQ(ExitCode(*alice), 0u);
  EXPECT_TRUE(InOrder(machine.LogLines(machine.AliceSid()),
                           {"Starting ZarvoUpdate", "ROOT", "Restaring explorer failed =>"}));
}

// A -test run stops before the mutex: it ends while another run of its
// session holds it (a run that waited would take the whole 120 s).
TEST(UpdaterMutex, TestRunTakesNoMutex) {
  const UpdaterMachine machine;
  const sync::Mutex held = HoldMutex();
  auto run = machine.Start(machine.Alice(), {"-test"});
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_TRUE(testing_support::WaitFor([&] { return ExitCode(*run) != process::kStillActive; }, 60s));
  EXPECT_EQ(ExitCode(*run), 0u);
  EXPECT_TRUE(InOrder(machine.LogLines(machine.AliceSid()), {"Starting ZarvoUpdate"}));
}

// A run that ended while holding the mutex left it abandoned: the next run
// of the session owns it at once (a run that waited would take 120 s).
TEST(UpdaterMutex, MutexAbandonedByAnEndedRunIsTakenWithoutWaiting) {
  const UpdaterMachine machine;
  testing_support::MutexProbes probes(machine.Machine(), ZARVO_MUTEX_PROBE);
  const auto holder = probes.Start(machine.Alice(), kMutexName, {"--sddl", "D:P(A;;GA;;;WD)"});
  ASSERT_EQ(holder.Event("wait"), sync::kWaitObject0);
  auto ended = process::TerminateMachineProcesses(
      machine.Machine().Root(), [&](const process::MachineProcess& p) { return p.pid == holder.process.pid; });
  ASSERT_TRUE(ended && *ended == 1u);

  auto run = machine.Start(machine.Alice(), {"-restartexplorer"});
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_TRUE(testing_support::WaitFor([&] { return ExitCode(*run) != process::kStillActive; }, 60s));
  EXPECT_EQ(ExitCode(*run), 0u);
  EXPECT_TRUE(InOrder(machine.LogLines(machine.AliceSid()), {"ROOT", "Restaring explorer failed =>"}));
}

// A mutex of the session's name that a service made for itself alone shuts
// alice's run out: it ends with 1 before its mode.
TEST(UpdaterMutex, MutexThatTheUserCannotOpenEndsTheRunWithOne) {
  const UpdaterMachine machine;
  testing_support::MutexProbes probes(machine.Machine(), ZARVO_MUTEX_PROBE);
  const auto squatter = probes.Start({kSystemSid, true, 1}, kMutexName, {"--sddl", "D:P(A;;GA;;;SY)"});
  ASSERT_EQ(squatter.Event("wait"), sync::kWaitObject0);

  const auto run = machine.Run(machine.Alice(), {"-restartexplorer"});
  EXPECT_EQ(run.code, 1) << run.output;
  const auto lines = machine.LogLines(machine.AliceSid());
  EXPECT_TRUE(InOrder(lines, {"Starting ZarvoUpdate", "Error creating/opening mutex: Access is denied.",
                              "Error exit code:1"}));
  EXPECT_FALSE(Logged(lines, "ROOT"));
  squatter.Release();
}

// bob, a standard user, makes the session-0 name first, with an access list
// of his own, and holds it as long as he likes: SYSTEM's maintenance goes on
// past the mutex all the same, and so do the runs it starts again after its
// failures (no release server answers here), to the last attempt.
TEST(UpdaterMutex, StandardUsersGlobalMutexDoesNotStopSystemMaintenance) {
  const UpdaterMachine machine;
  testing_support::MutexProbes probes(machine.Machine(), ZARVO_MUTEX_PROBE);
  const auto squatter = probes.Start({machine.BobSid(), false, 2}, std::string("Global\\") + kMutexName,
                                     {"--sddl", "D:P(A;;GA;;;" + machine.BobSid() + ")"});
  ASSERT_EQ(squatter.Event("wait"), sync::kWaitObject0);

  const auto system = machine.Run(UpdaterMachine::System(), {"-maintain"});
  EXPECT_EQ(system.code, 0) << system.output;
  ASSERT_TRUE(machine.WaitForRunsToEnd("Third attempt, exiting without restart"));
  const auto lines = machine.LogLines(kSystemSid);
  EXPECT_TRUE(InOrder(lines, {"Starting ZarvoUpdate", "ROOT", "Maintenance - Starting", "Maintenance failed =>",
                              "Third attempt, exiting without restart"}));
  EXPECT_FALSE(Logged(lines, "Error creating/opening mutex"));
  squatter.Release();
}

// A run of SYSTEM waits while another run of SYSTEM holds the mutex in the
// private namespace (a run of alice's session meanwhile goes through), and
// runs its mode once that one lets go.
TEST(UpdaterMutex, SystemRunWaitsForAnotherSystemRun) {
  const UpdaterMachine machine;
  testing_support::MutexProbes probes(machine.Machine(), ZARVO_MUTEX_PROBE);
  const auto first = probes.Start(UpdaterMachine::System(), std::string("Other\\") + kMutexName,
                                  {"--boundary", std::string(sysmutex::kBoundaryName), "--alias", "Other", "--sddl",
                                   std::string(sysmutex::kMutexSecurity)});
  ASSERT_EQ(first.Event("wait"), sync::kWaitObject0);

  auto system = machine.Start(UpdaterMachine::System(), {"-restartexplorer"});
  ASSERT_TRUE(system) << system.error().Message();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Logged(machine.LogLines(kSystemSid), "Starting ZarvoUpdate"); },
                                       30s));
  const auto alice = machine.Run(machine.Alice(true), {"-restartexplorer"});
  EXPECT_EQ(alice.code, 0) << alice.output;
  EXPECT_TRUE(InOrder(machine.LogLines(machine.AliceSid()), {"ROOT", "Restaring explorer failed =>"}));

  EXPECT_FALSE(Logged(machine.LogLines(kSystemSid), "ROOT"));
  EXPECT_EQ(ExitCode(*system), process::kStillActive);
  first.Release();
  ASSERT_TRUE(testing_support::WaitFor([&] { return ExitCode(*system) != process::kStillActive; }, 60s));
  EXPECT_EQ(ExitCode(*system), 0u);
  EXPECT_TRUE(InOrder(machine.LogLines(kSystemSid), {"Starting ZarvoUpdate", "ROOT", "Restaring explorer failed =>"}));
}

}  // namespace
