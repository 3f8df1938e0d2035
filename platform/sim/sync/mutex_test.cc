/*
 * Tests named mutexes under real contention between this process, acting as alice in session 1,
 * and probe processes that hold the same names under chosen accounts. Probes report each step as
 * an event, which the tests compare with the results of their own CreateMutex, WaitForSingleObject
 * and ReleaseMutex calls. Between processes the lock on the owner file decides who waits; between
 * threads of this process it is the state their handles share. A mutex's descriptor and owner
 * record last only while some process holds a handle, so the order of opening and closing matters
 * in several tests.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/process.h"
#include "testing/mutex_probes.h"
#include "testing/wait_for.h"

namespace platform::sync {
namespace {

using namespace std::chrono_literals;
namespace proc = platform::process;

// Bounds waits that should succeed, so that a lost release fails the test instead of hanging it.
constexpr std::uint32_t kLongWait = 60'000;

std::uint32_t CodeOf(const errors::Error& error) { return error.Code().value_or(0); }

class MutexTest : public testing_fixture::MachineTest {
 protected:
  using Probe = testing_support::MutexProbes::Probe;

  // The last field is the session, which selects the namespace of names without a prefix.
  [[nodiscard]] proc::ProcessIdentity Alice() const { return {alice_, false, 1}; }
  static proc::ProcessIdentity System() { return {machine::kSystemSid, true, 0}; }

  // Throws because ASSERT macros need a function returning void; GoogleTest reports the exception
  // as a failure of the test.
  static Mutex Open(std::string_view name, const security::SecurityDescriptor* security = nullptr) {
    auto made = CreateMutex(security, name);
    if (!made) throw std::runtime_error(made.error().Message());
    return std::move(*made);
  }

  testing_support::MutexProbes probes_{machine_, ZARVO_MUTEX_PROBE};
};

TEST_F(MutexTest, SecondProcessOfTheSessionWaitsUntilTheHolderReleases) {
  auto holder = probes_.Start(Alice(), "ZarvoUpdateMutex");
  EXPECT_EQ(holder.Event("wait"), kWaitObject0);

  auto mine = Open("ZarvoUpdateMutex");
  EXPECT_TRUE(mine.AlreadyExisted());
  EXPECT_EQ(WaitForSingleObject(mine, 0).value_or(kWaitFailed), kWaitTimeout);
  // Polling sleeps 1, 2, 4, 8 and 16 ms, then the roughly 19 ms left instead of 20, so the
  // deadline is not overslept.
  EXPECT_EQ(WaitForSingleObject(mine, 50).value_or(kWaitFailed), kWaitTimeout);
  EXPECT_EQ(CodeOf(ReleaseMutex(mine).error()), kErrorNotOwner);

  holder.Release();
  EXPECT_EQ(WaitForSingleObject(mine, kLongWait).value_or(kWaitFailed), kWaitObject0);
  // The probe logs its release only after unlocking, so the wait above can return before the event
  // is written.
  EXPECT_TRUE(testing_support::WaitFor([&] { return holder.Event("release") == 0; }, 20s));
  EXPECT_TRUE(ReleaseMutex(mine));
}

TEST_F(MutexTest, HolderThatEndsWithoutReleasingLeavesItAbandonedToTheNextWait) {
  auto holder = probes_.Start(Alice(), "Crashy");
  // Must be opened before the probe dies: this handle keeps the mutex in existence. Otherwise the
  // next creator would empty the owner file, and the wait would return kWaitObject0.
  auto mine = Open("Crashy");
  EXPECT_EQ(WaitForSingleObject(mine, 0).value_or(kWaitFailed), kWaitTimeout);

  ASSERT_TRUE(proc::TerminateProcess(holder.process.process, 1));
  EXPECT_EQ(WaitForSingleObject(mine, kLongWait).value_or(kWaitFailed), kWaitAbandoned);
  ASSERT_TRUE(ReleaseMutex(mine));
  // Released properly, it is no longer abandoned.
  EXPECT_EQ(WaitForSingleObject(mine, 0).value_or(kWaitFailed), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(mine));
}

TEST_F(MutexTest, EachSessionHasItsOwnNamespaceAndGlobalIsSessionZeros) {
  const std::vector<std::string> everyone{"--sddl", "D:P(A;;GA;;;WD)"};
  auto system = probes_.Start(System(), "Shared", everyone);
  auto local = probes_.Start(Alice(), "Local\\Mine", everyone);

  struct Case {
    const char* name;
    std::uint32_t expected;  // this process's wait of 0 ms, as alice in session 1
  };
  // Unprefixed and Local names resolve to session 1, Global ones to session 0. "shared" is free
  // because encoding keeps the case of letters.
  for (const Case& c : {Case{"Shared", kWaitObject0}, Case{"Local\\Shared", kWaitObject0},
                        Case{"Global\\Shared", kWaitTimeout}, Case{"Mine", kWaitTimeout},
                        Case{"Global\\Mine", kWaitObject0}, Case{"shared", kWaitObject0}}) {
    auto mutex = Open(c.name);
    EXPECT_EQ(WaitForSingleObject(mutex, 0).value_or(kWaitFailed), c.expected) << c.name;
    if (c.expected == kWaitObject0) {
      EXPECT_TRUE(ReleaseMutex(mutex)) << c.name;
    }
  }
}

TEST_F(MutexTest, OwningThreadWaitsAgainAndReleasesAsOftenWhileOthersAreKeptOut) {
  auto mutex = Open("Counted");
  EXPECT_FALSE(mutex.AlreadyExisted());
  ASSERT_EQ(WaitForSingleObject(mutex, 0).value_or(kWaitFailed), kWaitObject0);
  // The owner's second wait only raises the count to 2, without touching the host lock.
  ASSERT_EQ(WaitForSingleObject(mutex, 0).value_or(kWaitFailed), kWaitObject0);

  // Another thread of this process, through another handle as well.
  std::thread other([&] {
    auto second = Open("Counted");
    EXPECT_TRUE(second.AlreadyExisted());
    // Both handles share one state, so this thread times out on the condition variable and never
    // tries the host lock, which the shared descriptor already holds.
    EXPECT_EQ(WaitForSingleObject(second, 20).value_or(kWaitFailed), kWaitTimeout);
    EXPECT_EQ(CodeOf(ReleaseMutex(mutex).error()), kErrorNotOwner);
  });
  other.join();
  auto probe = probes_.Start(Alice(), "Counted", {"--wait-ms", "0"});
  EXPECT_EQ(probe.Event("wait"), kWaitTimeout);

  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(CodeOf(ReleaseMutex(mutex).error()), kErrorNotOwner);
  auto after = probes_.Start(Alice(), "Counted", {"--wait-ms", "0"});
  EXPECT_EQ(after.Event("wait"), kWaitObject0);
}

TEST_F(MutexTest, AnotherAccountOpensAnExistingMutexOnlyWhenItsDescriptorAllows) {
  const proc::ProcessIdentity bob{bob_, false, 1};
  auto everyone = security::ConvertStringSecurityDescriptor("D:P(A;;GA;;;WD)");
  ASSERT_TRUE(everyone) << everyone.error().Message();

  // Stays open while bob's probe runs; with no handle left, bob would become the creator and write
  // his own descriptor.
  auto open = Open("Global\\Everyone", &*everyone);
  EXPECT_EQ(probes_.Start(bob, "Global\\Everyone", {}, "create").Event("create"), 0);
  // The descriptor of a later opener does not replace the creator's.
  auto restricted = Open("Global\\Creator");
  EXPECT_EQ(probes_.Start(bob, "Global\\Creator", {"--sddl", "D:P(A;;GA;;;WD)"}, "create").Event("create"),
            kErrorAccessDenied);

  // A mutex whose last handle was closed is gone, descriptor and all.
  restricted.Close();
  auto fresh = probes_.Start(bob, "Global\\Creator", {}, "create");
  EXPECT_EQ(fresh.Event("create"), 0);
  EXPECT_EQ(fresh.Event("existed"), false);
}

TEST_F(MutexTest, NamesTheNamespaceCannotHoldAreRefused) {
  struct Case {
    std::string name;
    std::uint32_t code;
  };
  // "a" and "Session" are looked up as aliases of private namespaces, and none is open.
  // "Global\a\b" still contains a backslash once its prefix is removed.
  for (const Case& c : {Case{"", kErrorInvalidName}, Case{"a\\b", kErrorPathNotFound},
                        Case{"Global\\a\\b", kErrorPathNotFound}, Case{"Session\\1\\a", kErrorPathNotFound},
                        Case{std::string(261, 'm'), kErrorFilenameExcedRange}}) {
    auto made = CreateMutex(nullptr, c.name);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(CodeOf(made.error()), c.code) << c.name;
  }
  // Names of any other characters, up to the longest, are mutexes of their own.
  ASSERT_TRUE(CreateMutex(nullptr, std::string(260, 'n')));
  auto slash = Open("a/b:c*?");
  ASSERT_EQ(WaitForSingleObject(slash, 0).value_or(kWaitFailed), kWaitObject0);
  // The percent sign is itself encoded: "a/b" becomes "a%2Fb" on the host, while "a%2Fb" becomes
  // "a%252Fb", so the two cannot collide.
  auto escaped = Open("a%2Fb:c*?");
  EXPECT_FALSE(escaped.AlreadyExisted());
}

TEST_F(MutexTest, ClosedHandleFailsEveryCall) {
  auto mutex = Open("Closed");
  // Close drops the shared state, and both calls check for it before anything else.
  mutex.Close();
  EXPECT_EQ(CodeOf(WaitForSingleObject(mutex, 0).error()), kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(ReleaseMutex(mutex).error()), kErrorInvalidHandle);
}

}  // namespace
}  // namespace platform::sync
