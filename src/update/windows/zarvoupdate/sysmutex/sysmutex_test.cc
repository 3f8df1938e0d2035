// The updater's mutex against other processes of the machine holding it.
#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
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
  }

  // alice's run in the console session: not elevated, or elevated.
  [[nodiscard]] proc::ProcessIdentity Alice(bool elevated = false) const { return {alice_, elevated, 1}; }

  testing_support::ScratchMachine machine_;
  testing_support::MutexProbes probes_{machine_, ZARVO_MUTEX_PROBE};
  std::string alice_;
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

TEST_F(SysMutexTest, NameHoldingANulIsRefused) {
  auto made = CreateSystemMutex(std::string_view("Zarvo\0Mutex", 11));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "invalid mutex name: embedded NUL");
}

}  // namespace
}  // namespace sysmutex
