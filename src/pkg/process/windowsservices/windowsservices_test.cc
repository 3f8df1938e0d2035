#include "pkg/process/windowsservices/windowsservices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/process/windowsservices/windowsservices_internal.h"
#include "platform/service.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/service.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace windowsservices {
namespace {

namespace svc = platform::service;

// A path on the simulated machine. InstallProgram, the default image of Register and the log read
// by Starts must all name the same file, or the starts would not be counted.
constexpr const char* kImage = "C:\\Program Files\\Zarvo\\ZarvoVSS.exe";

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    machine_.InstallProgram(ZARVO_FAKE_SERVICE, kImage);
  }

  // A failed ASSERT in this helper records a failure but returns only from the helper, so the
  // calling test goes on.
  void Register(const std::string& name, std::vector<std::string> args = {}, std::string image = kImage) {
    ASSERT_TRUE(svc::AddService(machine_.Root(), {name, std::move(image), std::move(args)}));
  }

  // How often the stand-in's main function ran.
  int Starts() const {
    // The log lies beside the installed image on the host. Before the first start there may be no
    // file; the stream then yields no line and the count is 0.
    std::ifstream in(machine_.Host(kImage).string() + ".calls.jsonl");
    int starts = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"main\"") != std::string::npos) ++starts;
    }
    return starts;
  }

  // Polls IsServiceRunning for up to 5 s.
  static bool BecomesRunning(const std::string& name) {
    bool running_now = false;
    const bool settled = testing_support::WaitFor(
        [&] {
          auto running = IsServiceRunning(name);
          EXPECT_TRUE(running) << running.error().Message();
          running_now = running.value_or(false);
          // An error ends the polling at once rather than using up the 5 s. The wait then counts
          // as settled, so running_now, false after an error, decides the result.
          return !running || *running;
        },
        std::chrono::seconds(5));
    return settled && running_now;
  }

  testing_support::ScratchMachine machine_;
  std::string alice_;
};

TEST_F(ServicesTest, StoppedServiceIsStartedOnceAndReportedRunning) {
  Register("ZarvoVSSService");
  machine_.RunAs(alice_, true);
  // The fallback is picked to make a failed query fail the check: 0 is no service state, and the
  // next line falls back to true where false is expected.
  EXPECT_EQ(QueryServiceState("ZarvoVSSService").value_or(0), svc::kServiceStopped);
  EXPECT_FALSE(IsServiceRunning("ZarvoVSSService").value_or(true));

  ASSERT_TRUE(EnsureStartedService("ZarvoVSSService"));
  EXPECT_TRUE(BecomesRunning("ZarvoVSSService"));
  // The other spelling also checks that service names are matched without regard to case.
  EXPECT_TRUE(EnsureStartedService("zarvovssservice")) << "a running service needs nothing";
  EXPECT_EQ(Starts(), 1);
}

TEST_F(ServicesTest, StartPendingServiceIsLeftAlone) {
  // The 3 s delay keeps the service in StartPending while the checks below run; a short one could
  // let it reach Running first.
  Register("Slow", {"--start-delay-ms", "3000"});
  machine_.RunAs(alice_, true);
  ASSERT_TRUE(EnsureStartedService("Slow"));
  ASSERT_EQ(QueryServiceState("Slow").value_or(0), svc::kServiceStartPending);
  EXPECT_FALSE(IsServiceRunning("Slow").value_or(true));
  // A second start would be refused as already running (1056).
  EXPECT_TRUE(EnsureStartedService("Slow"));
}

TEST_F(ServicesTest, CallersStartingAStoppedServiceAtOnceAllSucceed) {
  Register("Slow", {"--start-delay-ms", "500"});
  machine_.RunAs(alice_, true);
  constexpr int kCallers = 6;
  // Sized before the threads start, so each writes its own element and nothing is reallocated
  // under them. The results are read only after the joins.
  std::vector<errors::Status> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&results, i] { results[i] = EnsureStartedService("Slow"); });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& result : results) EXPECT_TRUE(result) << result.error().Message();
  EXPECT_TRUE(BecomesRunning("Slow"));
  // Callers that lost the race also report success, so only this count proves that the service was
  // started once.
  EXPECT_EQ(Starts(), 1);
}

TEST_F(ServicesTest, FailuresAreTheSystemsOwn) {
  // Registration succeeds although the image does not exist, so the service can be opened and
  // queried and only its start fails.
  Register("Broken", {}, "C:\\Program Files\\Zarvo\\missing.exe");

  // Without administrator rights the manager does not open.
  auto denied = IsServiceRunning("Broken");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Code(), platform::kErrorAccessDenied);

  machine_.RunAs(alice_, true);
  auto missing = IsServiceRunning("NoSuchService");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), platform::kErrorServiceDoesNotExist);
  auto not_started = EnsureStartedService("NoSuchService");
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().Code(), platform::kErrorServiceDoesNotExist);

  auto refused = EnsureStartedService("Broken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), platform::kErrorFileNotFound) << refused.error().Message();
}

TEST(ServiceStateTest, EveryStateHasItsAction) {
  // Plain numbers instead of the svc constants tie the test to the values Windows reports. The
  // fallbacks turn an unexpected error into a failure.
  for (std::uint32_t state : {1u, 3u, 6u, 7u}) EXPECT_TRUE(internal::NeedsStart(state).value_or(false)) << state;
  for (std::uint32_t state : {2u, 4u, 5u}) EXPECT_FALSE(internal::NeedsStart(state).value_or(true)) << state;
  // The neighbours of the valid range 1 to 7 on either side.
  for (std::uint32_t state : {0u, 8u}) {
    auto unknown = internal::NeedsStart(state);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Message(), "Uhandled service state: " + std::to_string(state));
  }
}

}  // namespace
}  // namespace windowsservices
