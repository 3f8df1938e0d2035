// The updater's mutex against other processes of the machine holding it.
#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>
#include <utility>

#include "platform/sync.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/mutex_probes.h"
#include "testing/scratch_machine.h"

namespace sysmutex {
namespace {

using namespace std::chrono_literals;
namespace proc = platform::process;

constexpr const char* kName = "ZarvoUpdateMutex";

// What a run does with the mutex: create, await, release.
struct Run {
  errors::Status awaited, released;
};
Run RunOnce(std::chrono::milliseconds limit) {
  auto mutex = CreateSystemMutex(kName);
  if (!mutex) return {errors::Fail(mutex.error()), {}};
  auto awaited = AwaitSystemMutex(**mutex, limit);
  return {awaited, ReleaseSystemMutex(std::move(*mutex))};
}

class SysMutexTest : public ::testing::Test {
 protected:
  SysMutexTest() {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  // alice's run in the console session: not elevated, or elevated.
  [[nodiscard]] proc::ProcessIdentity Alice(bool elevated = false) const { return {alice_, elevated, 1}; }
  // bob, a standard user, in a session.
  [[nodiscard]] proc::ProcessIdentity Bob(std::uint32_t session) const { return {bob_, false, session}; }
  static proc::ProcessIdentity System() { return {platform::machine::kSystemSid, true, 0}; }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}}};
  testing_support::MutexProbes probes_{machine_, ZARVO_MUTEX_PROBE};
  std::string alice_;
  std::string bob_;
};

TEST_F(SysMutexTest, SecondRunOfTheSessionWaitsForTheFirstOrGoesOnAfterTheLimit) {
  auto first = probes_.Start(Alice(), kName);

  // After the limit it goes on, without owning the mutex.
  auto timed_out = RunOnce(10ms);
  EXPECT_TRUE(timed_out.awaited);
  ASSERT_FALSE(timed_out.released);
  EXPECT_EQ(timed_out.released.error().Code(), platform::sync::kErrorNotOwner);

  auto waiting = std::async(std::launch::async, [] { return RunOnce(60s); });
  first.Release();
  auto second = waiting.get();
  EXPECT_TRUE(second.awaited);
  EXPECT_TRUE(second.released) << "it owned the mutex once the first run let it go";
}

TEST_F(SysMutexTest, MutexOfACrashedRunIsTakenOverAtOnce) {
  auto crashed = probes_.Start(Alice(), kName);
  ASSERT_TRUE(proc::TerminateProcess(crashed.process.process, 1));
  ASSERT_TRUE(proc::WaitForSingleObject(crashed.process.process, 20'000));

  auto run = RunOnce(60s);
  EXPECT_TRUE(run.awaited);
  EXPECT_TRUE(run.released);
}

TEST_F(SysMutexTest, RunsOfTwoSessionsOverlap) {
  auto maintain = probes_.Start({platform::machine::kSystemSid, true, 0}, kName);
  auto run = RunOnce(0ms);
  EXPECT_TRUE(run.awaited);
  EXPECT_TRUE(run.released) << "the console session's mutex was free";
}

TEST_F(SysMutexTest, ElevatedAndStandardRunsOfASessionShareTheMutexOpenToEveryone) {
  // Made by an elevated run with the updater's descriptor, a standard run opens it.
  auto elevated = probes_.Start(Alice(true), kName, {"--sddl", std::string(kMutexSecurity)});
  EXPECT_TRUE(CreateSystemMutex(kName));
  elevated.Release();

  // A mutex of that name made with the default descriptor is closed to it.
  auto other = probes_.Start(Alice(true), "Default", {}, "create");
  auto refused = CreateSystemMutex("Default");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), platform::kErrorAccessDenied);
}

// A probe that holds the mutex as a run of session 0's administrators does,
// in the private namespace (opened under an alias of its own).
const std::vector<std::string> kInNamespace{"--boundary", std::string(kBoundaryName), "--alias", "Other",
                                            "--sddl", std::string(kMutexSecurity)};
constexpr const char* kNameInNamespace = "Other\\ZarvoUpdateMutex";

// bob makes session 0's name first, with an access list of his own, and holds
// it as long as he likes: SYSTEM's run takes its own mutex all the same. Its
// namespace bob cannot make first, from session 0 or from his own.
TEST_F(SysMutexTest, StandardUsersGlobalMutexDoesNotShutSystemRunsOut) {
  auto squatter = probes_.Start(Bob(2), std::string("Global\\") + kName, {"--sddl", "D:P(A;;GA;;;" + bob_ + ")"});
  ASSERT_EQ(squatter.Event("wait"), platform::sync::kWaitObject0);
  for (std::uint32_t session : {0u, 2u}) {
    auto first = probes_.Start(Bob(session), kName,
                               {"--boundary", std::string(kBoundaryName), "--alias", std::string(kNamespaceAlias)},
                               "namespace");
    EXPECT_EQ(first.Event("namespace"), platform::kErrorAccessDenied) << "session " << session;
  }

  machine_.RunAs(platform::machine::kSystemSid, true);
  auto run = RunOnce(0ms);
  EXPECT_TRUE(run.awaited) << run.awaited.error().Message();
  EXPECT_TRUE(run.released) << "it owned a mutex of its own";
}

// Which runs keep each other out: those of one session, SYSTEM's among them.
TEST_F(SysMutexTest, RunsOfOneSessionExcludeEachOtherAndRunsOfTwoSessionsDoNot) {
  struct Case {
    const char* name;
    proc::ProcessIdentity holder;
    std::string mutex;
    std::vector<std::string> options;
    std::string runner;  // runs in its account's session
    bool elevated;
    bool excluded;
  };
  const std::vector<std::string> part{"--sddl", std::string(kMutexSecurity)};
  const std::string system = platform::machine::kSystemSid;
  for (const Case& c : {
           Case{"two SYSTEM runs", System(), kNameInNamespace, kInNamespace, system, true, true},
           Case{"standard, then elevated run of a session", Alice(), kName, part, alice_, true, true},
           Case{"elevated, then standard run of a session", Alice(true), kName, part, alice_, false, true},
           Case{"SYSTEM, then a user's elevated run", System(), kNameInNamespace, kInNamespace, alice_, true, false},
           Case{"a user's run, then SYSTEM", Alice(), kName, part, system, true, false},
       }) {
    SCOPED_TRACE(c.name);
    auto holder = probes_.Start(c.holder, c.mutex, c.options);
    ASSERT_EQ(holder.Event("wait"), platform::sync::kWaitObject0);
    machine_.RunAs(c.runner, c.elevated);

    auto at_once = RunOnce(0ms);
    ASSERT_TRUE(at_once.awaited) << at_once.awaited.error().Message();
    EXPECT_EQ(at_once.released.has_value(), !c.excluded);
    if (c.excluded) {
      // It waits until the holder lets go, and then owns the mutex.
      auto waiting = std::async(std::launch::async, [] { return RunOnce(60s); });
      holder.Release();
      auto after = waiting.get();
      EXPECT_TRUE(after.awaited);
      EXPECT_TRUE(after.released) << "it owned the mutex once the holder let it go";
    } else {
      holder.Release();
    }
    ASSERT_EQ(proc::WaitForSingleObject(holder.process.process, 20'000).value_or(proc::kWaitTimeout),
              proc::kWaitObject0);
  }
}

TEST_F(SysMutexTest, NameHoldingANulIsRefused) {
  auto made = CreateSystemMutex(std::string_view("Zarvo\0Mutex", 11));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "invalid mutex name: embedded NUL");
}

}  // namespace
}  // namespace sysmutex
