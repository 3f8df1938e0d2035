// The shadow-copy service's stop, against a stand-in service registered on a
// scratch machine under the brand's service name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "platform/service.h"
#include "simcontrol/machine.h"
#include "simcontrol/service.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

namespace svc = platform::service;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* kImage = "C:\\Program Files\\Zarvocloud\\Update\\ZarvoVSS.exe";

class StopOtherServicesTest : public ::testing::Test {
 protected:
  StopOtherServicesTest() {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    machine_.InstallProgram(ZARVO_FAKE_SERVICE, kImage);
  }

  // Registers the service without starting it, which is the state the "stopped" case relies on.
  void Register() const { ASSERT_TRUE(svc::AddService(machine_.Root(), {name_, kImage, {}})); }
  // Needs an elevated RunAs beforehand, since opening the manager is refused otherwise. It returns
  // only once the service is listed as running, so a stop sent afterwards meets a running service
  // and not one still starting.
  void Start() const {
    auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
    ASSERT_TRUE(manager) << manager.error().Message();
    auto service = svc::OpenService(*manager, name_, svc::kServiceAllAccess);
    ASSERT_TRUE(service) << service.error().Message();
    ASSERT_TRUE(svc::StartService(*service));
    ASSERT_TRUE(testing_support::WaitFor([&] { return State() == svc::kServiceRunning; }, std::chrono::seconds(30)));
  }
  // Reads the state from the machine's own service list, without a service manager handle. 0 means
  // that no service of this name is listed, and the case loop below uses that to register only
  // once.
  std::uint32_t State() const {
    auto listed = svc::ListServices(machine_.Root());
    if (listed) {
      for (const auto& s : *listed) {
        if (s.config.name == name_) return s.status.current_state;
      }
    }
    return 0;
  }
  // The controls the stand-in received.
  std::vector<std::uint32_t> Controls() const {
    std::vector<std::uint32_t> controls;
    for (const auto& line : testing_support::ReadJsonLines(machine_.Host(kImage).string() + ".calls.jsonl")) {
      if (line["event"] == "control") controls.push_back(line["control"].get<std::uint32_t>());
    }
    return controls;
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  const std::string name_ = whitelabels::CurrentConfig().WindowsVSSServiceName();
  std::string alice_, bob_;
};

TEST_F(StopOtherServicesTest, RunningServiceIsSentTheStopControlAndStops) {
  Register();
  machine_.RunAs(alice_, true);
  Start();
  // Capturing starts after the service is up, so the empty log checked below covers the stop
  // alone.
  const logger::Capture log;
  EXPECT_TRUE(StopOtherServices());
  EXPECT_THAT(log.Lines(), ::testing::IsEmpty());
  EXPECT_THAT(Controls(), ElementsAre(svc::kServiceControlStop));
  // StopOtherServices returns once the control is sent, so the Stopped state has to be polled for.
  EXPECT_TRUE(testing_support::WaitFor([&] { return State() == svc::kServiceStopped; }, std::chrono::seconds(30)));
}

TEST_F(StopOtherServicesTest, ServiceThatCannotBeStoppedOnlyLogs) {
  struct Case {
    const char* what;
    bool registered;
    bool elevated;
    std::string logged;
  };
  // The order matters because all cases share one machine: "missing" must come before anything is
  // registered, "stopped" then registers the service, and "not elevated" finds it already there
  // and skips Register.
  for (const Case& c : {
           Case{"missing", false, true, fmt::format("Unable to connect to {} service: ", name_)},
           // Stopped already: no stop control, so nothing to refuse it.
           Case{"stopped", true, true, ""},
           Case{"not elevated", true, false,
                "Unable to connect to service manager. will not query for or stopp vss service "},
       }) {
    if (c.registered && State() == 0) Register();
    machine_.RunAs(alice_, c.elevated);
    const logger::Capture log;
    EXPECT_TRUE(StopOtherServices()) << c.what;
    if (c.logged.empty()) {
      EXPECT_THAT(log.Lines(), ::testing::IsEmpty()) << c.what;
    } else {
      EXPECT_THAT(log.Lines(), ElementsAre(StartsWith(c.logged))) << c.what;
    }
  }
  // Checked once for all three cases: each of them ends before ControlService, at the service, the
  // status and the manager in turn.
  EXPECT_THAT(Controls(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace uninstall
