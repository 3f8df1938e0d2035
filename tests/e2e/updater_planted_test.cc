// What a standard user can put in the brand's ProgramData folder, where the
// updater's SYSTEM and elevated runs look, against the real ZarvoUpdate on a
// simulated machine with a release server at the built-in address: a link as
// apps.txt is neither read nor logged by SYSTEM's maintenance; an entry a
// user's -start adds while that maintenance holds the list it took is left for
// the next run; and the self-update's marker is written anew whatever was
// planted in its place, never through it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "testing/in_order.h"
#include "testing/records.h"
#include "testing/scoped_env.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::InOrder;
using testing_support::UpdaterMachine;
using testing_support::UpdaterVersion;
using testing_support::WaitFor;

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

// A run and the runs it starts may take a while on a loaded machine.
constexpr std::chrono::milliseconds kRunLimit = 300s;

const tavrilon::core::Version kBuild{26, 8, 7, 1};

std::string AppsFile() { return UpdaterMachine::ProgramData() + "\\apps.txt"; }
std::string Marker() { return UpdaterMachine::ProgramData() + "\\selfupdate.txt"; }

// apps.txt's text for one pending application of the user `name` with `sid`.
std::string PendingList(const std::string& name, const std::string& sid) {
  const std::string appdata = "C:/Users/" + name + "/AppData/Roaming";
  return nlohmann::json::array(
             {{{"User",
                {{"Name", name},
                 {"Domain", "DESKTOP-SIM"},
                 {"SID", sid},
                 {"Appdata", appdata},
                 {"ServiceDiscovery", appdata + "/" + Brand().DataFolderName() + "/ServiceDiscovery"}}},
               {"Client", nullptr},
               {"WasActive", false},
               {"Current", false}}})
             .dump() +
         "\n";
}

// A machine with the updater, a release server at the built-in address
// publishing the stand-ins' build and a bootstrapper of `bootstrapper`.
class Planted {
 public:
  explicit Planted(const tavrilon::core::Version& bootstrapper, std::string consent = "allow")
      : machine_(std::move(consent)) {
    release_.Publish(kBuild);
    release_.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER, bootstrapper);
    release_.Start();
  }

  [[nodiscard]] const UpdaterMachine& Machine() const { return machine_; }
  [[nodiscard]] const testing_support::ScratchMachine& Scratch() const { return machine_.Machine(); }

  // Runs maintenance as SYSTEM and waits for it (not for the runs it starts).
  void MaintainAsSystem() const {
    const auto ran = machine_.Run(UpdaterMachine::System(), {"-maintain"}, false);
    EXPECT_EQ(ran.code, 0) << ::testing::PrintToString(machine_.LogLines());
  }

  // Runs `step` as bob, a standard user, through the layer; the test then
  // goes on as the machine's operator.
  void AsBob(const std::function<void()>& step) const {
    Scratch().RunAs(machine_.BobSid(), false);
    step();
    Scratch().RunAs(platform::machine::kSystemSid, true);
  }

  // The log lines (of every account) holding `text`.
  [[nodiscard]] std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : machine_.LogLines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  UpdaterMachine machine_;
  testing_support::BuiltinRelease release_{machine_.Machine()};
};

// A link planted as apps.txt leads SYSTEM's maintenance nowhere: what it
// leads to is neither read nor logged nor started, and the link is gone.
TEST(PlantedAppsFile, ALinkAsTheListIsNeitherReadNorLoggedAndIsRemoved) {
  const Planted machine(UpdaterVersion());
  machine.Scratch().RunAs(platform::machine::kSystemSid, true);
  machine.MaintainAsSystem();  // installs the client
  struct Case {
    std::string name;
    std::string target;  // a file bob may not read, holding a list
    std::string record;  // its descriptor, when not what its folder gives
  };
  const std::vector<Case> cases{
      {"another user's document", "C:\\Users\\alice\\Documents\\pending.txt", ""},
      {"a file SYSTEM alone may read", "C:\\Windows\\System32\\config\\pending.txt", "O:SYD:P(A;;FA;;;SY)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string secret = "hidden-user-" + std::to_string(i);
    const std::string text = PendingList(secret, "S-1-5-21-1111-2222-3333-" + std::to_string(4000 + i));
    machine.Scratch().WriteFile(c.target, text);
    if (!c.record.empty()) {
      ASSERT_TRUE(platform::security::SetFileSecurity(machine.Scratch().Root(), c.target, c.record));
    }
    machine.AsBob([&] { ASSERT_TRUE(platform::fs::CreateSymbolicLink(AppsFile(), c.target)); });

    machine.MaintainAsSystem();

    EXPECT_EQ(machine.LinesWith(secret), std::vector<std::string>{});
    EXPECT_EQ(machine.Scratch().ReadFile(c.target), text);
    const stdfs::path planted = machine.Scratch().Host(AppsFile());
    EXPECT_FALSE(stdfs::is_symlink(planted) || stdfs::exists(planted)) << "the link was removed";
  }
  EXPECT_EQ(machine.LinesWith("Maintenance - Completed").size(), cases.size() + 1);
}

// Alice's -start adds her application to apps.txt while SYSTEM's maintenance
// holds the list it took (different sessions: the named mutex does not keep
// them apart). Her entry is left for the next run; the list SYSTEM took is
// gone.
TEST(PlantedAppsFile, AnEntryAddedWhileSystemHoldsTheTakenListIsLeftForTheNextRun) {
  // No elevation: alice's recovery ends without starting another run.
  const Planted machine(UpdaterVersion(), "deny");
  const auto& m = machine.Machine();
  machine.Scratch().RunAs(platform::machine::kSystemSid, true);
  machine.MaintainAsSystem();  // installs the client and creates the tasks
  {
    // Nor through the Maintain task.
    auto scheduler = platform::taskscheduler::Connect();
    ASSERT_TRUE(scheduler) << scheduler.error().Message();
    ASSERT_TRUE(scheduler->DeleteTask("\\" + Brand().DataFolderName() + "\\Maintain"));
  }
  machine.Scratch().WriteFile(AppsFile(), PendingList("bob", m.BobSid()));

  const std::string hold_folder = "C:\\TestHold";
  machine.Scratch().WriteFile(hold_folder + "\\apps-read.hold", "");
  {
    const testing_support::ScopedEnv hold("ZARVO_TEST_HOLD", hold_folder);
    auto started = m.Start(UpdaterMachine::System(), {"-maintain"});
    ASSERT_TRUE(started) << started.error().Message();
  }
  ASSERT_TRUE(WaitFor([&] { return stdfs::exists(machine.Scratch().Host(hold_folder + "\\apps-read.reached")); },
                      kRunLimit))
      << ::testing::PrintToString(m.LogLines());

  // Alice's application is not ready: her -start records it and asks for a
  // maintenance run, which cannot be started.
  machine.Scratch().RunAs(m.AliceSid(), false);
  {
    const std::string update_key = Brand().RegistryServiceDiscoveryRoot() + "\\" + std::string(reg::layout::kUpdateKey);
    auto key = platform::registry::Key::CreateKey(platform::registry::HKCU, update_key, platform::registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue(reg::layout::kReadyValue, ""));
  }
  const auto recovery = m.Run(m.Alice(), {"-start"});
  EXPECT_EQ(recovery.code, 1) << recovery.output;
  EXPECT_TRUE(InOrder(m.LogLines(m.AliceSid()), {"Start application failed, starting install to recover =>"}));

  stdfs::remove(machine.Scratch().Host(hold_folder + "\\apps-read.hold"));
  ASSERT_TRUE(WaitFor([&] { return machine.LinesWith("Maintenance - Completed").size() == 2; }, kRunLimit))
      << ::testing::PrintToString(m.LogLines());
  ASSERT_TRUE(WaitFor([&] { return !m.UpdaterRunning(); }, kRunLimit));

  const auto pending = m.PendingApps();
  ASSERT_TRUE(pending.is_array()) << "apps.txt is left for the next run";
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0]["User"]["SID"], m.AliceSid()) << "bob's entry was taken";
}

// What bob plants where the self-update writes its marker.
struct MarkerPlant {
  std::string name;
  std::function<void(const Planted&)> plant;
};

// A file of SYSTEM's that users may read, and its descriptor.
constexpr const char* kSystemsFile = "C:\\Windows\\win.ini";
constexpr const char* kSystemsRecord = "O:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

// An elevated maintenance that updates the updater writes its marker anew,
// as a plain file of its own, whatever bob planted in its place; nothing is
// written through a link, and what a link led to keeps its content and its
// descriptor.
TEST(PlantedSelfUpdateMarker, TheSelfUpdateWritesItsOwnMarkerAndNothingThroughAPlantedOne) {
  tavrilon::core::Version newer = UpdaterVersion();
  newer.build += 1;
  const std::vector<MarkerPlant> plants{
      {"a standard user's file",
       [](const Planted& m) {
         m.AsBob([] {
           auto file = platform::fs::OpenFile(Marker(), platform::fs::kWrite | platform::fs::kCreate);
           ASSERT_TRUE(file) << file.error().Message();
           ASSERT_TRUE(file->Write("bob's"));
           ASSERT_TRUE(file->Close());
         });
       }},
      {"a link to SYSTEM's file",
       [](const Planted& m) { m.AsBob([] { ASSERT_TRUE(platform::fs::CreateSymbolicLink(Marker(), kSystemsFile)); }); }},
      {"a folder with a file in it",
       [](const Planted& m) {
         m.AsBob([] {
           ASSERT_TRUE(platform::fs::Mkdir(Marker()));
           auto file = platform::fs::OpenFile(Marker() + "\\inside.txt", platform::fs::kWrite | platform::fs::kCreate);
           ASSERT_TRUE(file) << file.error().Message();
           ASSERT_TRUE(file->Close());
         });
       }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    const Planted machine(newer);
    const auto& m = machine.Machine();
    const stdfs::path calls = machine.Scratch().Root() / "bootstrapper-calls.jsonl";
    const testing_support::ScopedEnv record_calls("FAKE_BOOTSTRAPPER_CALLS", calls.string());
    const testing_support::ScopedEnv record_marker("FAKE_BOOTSTRAPPER_MARKER", Marker());
    machine.Scratch().WriteFile(kSystemsFile, "[windows]");
    ASSERT_TRUE(platform::security::SetFileSecurity(machine.Scratch().Root(), kSystemsFile, kSystemsRecord));
    const auto systems_record = platform::security::ShowFileSecurity(machine.Scratch().Root(), kSystemsFile);
    ASSERT_TRUE(systems_record) << systems_record.error().Message();
    // The brand's folder as SYSTEM's runs leave it, users adding files.
    machine.Scratch().RunAs(platform::machine::kSystemSid, true);
    ASSERT_TRUE(platform::fs::MkdirAll(UpdaterMachine::ProgramData()));
    plant.plant(machine);
    m.RegisterUpdateTask();

    const auto ran = m.Run(m.Alice(true), {"-maintain", "-attempts", "2"}, false);
    EXPECT_EQ(ran.code, 0);
    ASSERT_TRUE(WaitFor([&] { return m.UpdaterLaunches().size() >= 2; }, kRunLimit))
        << ::testing::PrintToString(m.LogLines());
    m.EndRuns();

    EXPECT_TRUE(InOrder(m.LogLines(), {"updateself new version", "Completed zarvoupdate.self"}))
        << ::testing::PrintToString(m.LogLines());
    EXPECT_EQ(machine.LinesWith("Unable to write"), std::vector<std::string>{});
    const auto bootstrapper = testing_support::ReadJsonLines(calls);
    ASSERT_EQ(bootstrapper.size(), 1u);
    EXPECT_EQ(bootstrapper[0]["marker"], "self");
    const stdfs::path host = machine.Scratch().Host(Marker());
    EXPECT_FALSE(stdfs::is_symlink(host));
    EXPECT_TRUE(stdfs::is_regular_file(host));
    EXPECT_EQ(machine.Scratch().ReadFile(Marker()), "self");
    auto record = platform::security::ShowFileSecurity(machine.Scratch().Root(), Marker());
    ASSERT_TRUE(record) << record.error().Message();
    EXPECT_TRUE(record->starts_with("O:BA")) << *record;
    EXPECT_EQ(machine.Scratch().ReadFile(kSystemsFile), "[windows]");
    EXPECT_EQ(platform::security::ShowFileSecurity(machine.Scratch().Root(), kSystemsFile).value_or(""),
              *systems_record);
  }
}

}  // namespace
