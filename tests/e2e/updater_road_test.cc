// The updater's main road on a simulated machine with two users, alice (an
// administrator at the console) and bob (a standard user in his own session):
// a maintenance run as SYSTEM with its window installs the client from the
// release server at the built-in address, creates the tasks, applies the
// build to Current, starts alice's application and marks both users ready;
// after a newer build is published, a second run asks both running
// applications, shuts them down, applies the build and starts them again
// through their tasks, and they answer with the new version.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/path/files/files.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "release-fixture/client_build.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "simcontrol/taskscheduler.h"
#include "simcontrol/window.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "testing/in_order.h"
#include "testing/log_files.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"
#include "whitelabels/current.h"

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;
using testing_support::AppJournal;
using testing_support::InOrder;
using testing_support::WaitFor;

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

// A run of the updater and its chains may take a while on a loaded machine.
constexpr std::chrono::milliseconds kRunLimit = 300s;
constexpr std::chrono::milliseconds kAppLimit = 120s;

const core::Version kFirst{26, 8, 7, 1};
const core::Version kSecond{26, 8, 7, 2};

// One user's application as its journal and discovery record show it.
struct RunningApp {
  std::uint32_t pid = 0;
  bool active = false;
  std::string discovery;
};

class UpdaterRoad : public ::testing::Test {
 protected:
  UpdaterRoad() : paths_(testing_support::InstallUpdater(machine_)) {
    machine_.RunAs(platform::machine::kSystemSid, true);  // the machine's operator
    auto bob_session = platform::security::Logon(machine_.Root(), "bob");
    EXPECT_TRUE(bob_session) << bob_session.error().Message();
    bob_session_ = bob_session.value_or(0);
    EXPECT_NE(bob_session_, 1u) << "bob has a session of his own";
    auto info = platform::machine::Load(machine_.Root());
    EXPECT_TRUE(info) << info.error().Message();
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  void SetUp() override {
    // The updater's own version: its self-update is not due.
    ASSERT_NO_FATAL_FAILURE(release_.PublishBootstrapper());
    release_.Publish(kFirst);
    ASSERT_NO_FATAL_FAILURE(release_.Start());
  }

  // What alice's `-install` leaves for the maintenance run it starts: her
  // application, to be started with its window directly by that run. Written
  // as alice, into the folder where her run's log set-up made her log.
  void StoreAlicesRequest() const {
    const std::string appdata = "C:/Users/alice/AppData/Roaming";
    const application::UIApplication app{
        .user = std::make_shared<users::WindowsUser>(users::WindowsUser{
            .name = "alice",
            .domain = "DESKTOP-SIM",
            .sid = alice_,
            .appdata = localpath::LPath::FromRaw(appdata),
            .service_discovery =
                localpath::LPath::FromRaw(appdata + "/" + Brand().DataFolderName() + "/ServiceDiscovery")}),
        .was_active = true,
        .current = true};
    machine_.RunAs(alice_, false);
    auto folder = files::MkdirAll(Brand().ProgramDataPath());
    auto saved = folder ? application::Save(Brand(), app) : folder;
    machine_.RunAs(platform::machine::kSystemSid, true);
    ASSERT_TRUE(saved) << saved.error().Message();
  }

  // Runs the updater as SYSTEM in session 0, as the Maintain task does, and
  // gives its exit code once it ended.
  [[nodiscard]] std::optional<std::uint32_t> RunAsSystem(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {paths_.updater};
    command.insert(command.end(), args.begin(), args.end());
    auto started = proc::StartProcessAs(machine_.Root(), {platform::machine::kSystemSid, true, 0}, paths_.updater,
                                        proc::BuildCommandLine(command));
    if (!started) {
      ADD_FAILURE() << started.error().Message();
      return std::nullopt;
    }
    std::optional<std::uint32_t> code;
    const bool ended = WaitFor(
        [&] {
          auto now = proc::GetExitCodeProcess(started->process);
          if (now && *now != proc::kStillActive) code = *now;
          return code.has_value();
        },
        kRunLimit);
    EXPECT_TRUE(ended) << "the run did not end; log:\n" << ::testing::PrintToString(SystemLog());
    return code;
  }

  // SYSTEM's update log.
  [[nodiscard]] std::vector<std::string> SystemLog() const {
    const stdfs::path folder = machine_.Host("C:\\ProgramData\\" + Brand().DataFolderName());
    if (!stdfs::exists(folder)) return {};
    return rotatelog::testutil::AllLines(folder, std::string("update.") + platform::machine::kSystemSid);
  }

  // The version of the stored manifest Data\<name>.json; nullopt when it is
  // missing or does not load.
  [[nodiscard]] std::optional<core::Version> Manifest(const std::string& name) const {
    const stdfs::path file = machine_.Host(paths_.data + "\\" + name + ".json");
    if (!stdfs::exists(file)) return std::nullopt;
    core::BuildRepr build;
    if (!build.Load(machine_.ReadFile(paths_.data + "\\" + name + ".json"))) return std::nullopt;
    return build.version;
  }

  // The downloaded build's folder and manifest, and Current with its manifest
  // and its application of that version.
  void ExpectCurrentAt(const core::Version& version) const {
    const std::string name = version.String();
    EXPECT_TRUE(stdfs::is_directory(machine_.Host(paths_.data + "\\" + name))) << name;
    EXPECT_EQ(Manifest(name), version);
    EXPECT_EQ(Manifest("Current"), version);
    EXPECT_EQ(releasefixture::ReadStamp(machine_.Host(paths_.current_exe)), version);
  }

  // A string value under HKU\<sid>\<brand root>\<key>; "<none>" when missing.
  [[nodiscard]] std::string UserValue(const std::string& sid, const std::string& key, const std::string& name) const {
    namespace reg = platform::registry;
    auto opened = reg::Key::OpenKey(reg::HKU, sid + "\\" + Brand().RegistryServiceDiscoveryRoot() + "\\" + key,
                                    reg::KEY_READ);
    if (!opened) return "<none>";
    return opened->GetStringValue(name).value_or("<none>");
  }

  [[nodiscard]] bool HasTask(const std::string& path) const {
    auto service = platform::taskscheduler::ConnectAsOperator(machine_.Root());
    return service && service->GetTask("\\" + Brand().DataFolderName() + "\\" + path).has_value();
  }

  // The newest start of `user`'s application whose discovery record names
  // it, once there are `starts` starts of it; waits for both.
  [[nodiscard]] std::optional<RunningApp> WaitForApp(const std::string& user, std::size_t starts) const {
    std::optional<RunningApp> found;
    const bool up = WaitFor(
        [&] {
          const auto all = AppJournal(machine_, user, "start");
          if (all.size() < starts) return false;
          const auto& last = all.back();
          RunningApp app{last.value("pid", 0u), last.value("active", false), last.value("discovery", "")};
          auto record = servicediscovery::NewWithDatadir(app.discovery).Find(apprpc::kRecordName);
          if (!record || record->pid != app.pid) return false;
          found = app;
          return true;
        },
        kAppLimit);
    EXPECT_TRUE(up) << user << "'s application #" << starts << " did not come up; journal:\n"
                    << ::testing::PrintToString(AppJournal(machine_));
    return up ? found : std::nullopt;
  }

  // What `user`'s running application (its record in `app.discovery`)
  // answers to GetVersion.
  [[nodiscard]] std::string VersionOf(const RunningApp& app, const std::string& sid) const {
    auto client = apprpc::NewWithDatadir(app.discovery, sid);
    if (!client) return "<unreachable: " + client.error().Message() + ">";
    auto version = client->Version();
    return version ? *version : "<failed: " + version.error().Message() + ">";
  }

  // The methods the application of process `pid` was called with, in order.
  [[nodiscard]] std::vector<std::string> MethodsOf(std::uint32_t pid) const {
    std::vector<std::string> out;
    for (const auto& call : AppJournal(machine_, "", "call")) {
      if (call.value("pid", 0u) == pid) out.push_back(call["method"].get<std::string>());
    }
    return out;
  }

  // Whether the machine started the updater as `sid` in `session` with
  // `flag` as its first argument.
  [[nodiscard]] bool RanUpdater(const std::string& sid, std::uint32_t session, const std::string& flag) const {
    const auto launches = testing_support::Launches(machine_);
    return std::any_of(launches.begin(), launches.end(), [&](const nlohmann::json& launch) {
      const auto args = launch["args"].get<std::vector<std::string>>();
      return launch["sid"] == sid && launch["session"] == session && launch["exe"] == paths_.updater &&
             !args.empty() && args[0] == flag;
    });
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}}};
  const testing_support::UpdaterPaths paths_;
  std::string alice_;
  std::string bob_;
  std::uint32_t bob_session_ = 0;
  testing_support::BuiltinRelease release_{machine_};
};

// The framing lines of the fifteen steps, in order.
std::vector<std::string> PipelineLines() {
  std::vector<std::string> lines = {"Maintenance - Starting"};
  for (const char* step :
       {"Self-Update", "Install", "Scheduled Tasks", "Update Check", "Verify Newest", "Apply Update", "Verify Current",
        "Start Pending Apps", "Ensure Shellex pipes", "Update shell extensions", "Purge old notifications",
        "Clean old versions", "Remove old shell folder", "Set ready", "Check app health"}) {
    lines.push_back(std::string("Maintenance - ") + step + " - Starting");
    lines.push_back(std::string("Maintenance - ") + step + " - Completed");
  }
  lines.push_back("Maintenance - Completed");
  return lines;
}

TEST_F(UpdaterRoad, InstallsWithItsWindowThenAppliesANewerBuildAndRestartsBothApplications) {
  // The install alice asked for, carried out by a maintenance run as SYSTEM.
  StoreAlicesRequest();
  ASSERT_EQ(RunAsSystem({"-maintain", "-ui"}), 0u) << ::testing::PrintToString(SystemLog());

  auto windows = platform::window::control::ListWindows(machine_.Root());
  ASSERT_TRUE(windows) << windows.error().Message();
  auto window = std::find_if(windows->begin(), windows->end(),
                             [](const auto& w) { return w.title == Brand().DataFolderName() + "Update"; });
  ASSERT_NE(window, windows->end()) << "no install window among " << windows->size();
  EXPECT_EQ(window->tooltip, "Installing");
  EXPECT_EQ(window->width, 400);
  EXPECT_EQ(window->height, 70);
  // Centred on the machine's 1920 x 1080 screen at 96 DPI, in front.
  ASSERT_TRUE(window->bounds.has_value());
  EXPECT_EQ((std::vector<int>{window->bounds->x, window->bounds->y, window->bounds->width, window->bounds->height}),
            (std::vector<int>{760, 505, 400, 70}));
  EXPECT_TRUE(window->foreground && window->active);
  ASSERT_TRUE(window->bar.has_value());
  EXPECT_EQ(window->bar->pos, 100);
  EXPECT_EQ(window->label, "Install completed! Starting " + Brand().SafeAppName() + "...");

  ExpectCurrentAt(kFirst);
  EXPECT_TRUE(HasTask("Maintain"));
  for (const std::string& sid : {alice_, bob_}) {
    for (const char* task : {"Start", "StartToTray", "Autostart", "Update"}) {
      EXPECT_TRUE(HasTask(sid + "\\" + task)) << sid << "\\" << task;
    }
    // The 11-character pipe prefix: two backslashes, a dot, two backslashes, pipe, two backslashes.
    const std::string pipe = std::string(R"(\\.\\pipe\\)") + Brand().SafeAppName() + "_" + sid;
    EXPECT_EQ(UserValue(sid, "Services\\Shellex", "QueryPipe"), pipe + "_Query");
    EXPECT_EQ(UserValue(sid, "Services\\Shellex", "CommandPipe"), pipe + "_Command");
    EXPECT_EQ(UserValue(sid, "Services\\Shellex", "StatusPipe"), pipe + "_Status");
    EXPECT_EQ(UserValue(sid, "Services\\Update", "Ready"), "true");
  }
  EXPECT_FALSE(stdfs::exists(machine_.Host("C:\\ProgramData\\" + Brand().DataFolderName() + "\\apps.txt")));
  EXPECT_TRUE(InOrder(SystemLog(), PipelineLines()));

  // Alice's application was started from Current, with its window.
  const auto alice_first = WaitForApp("alice", 1);
  ASSERT_TRUE(alice_first);
  EXPECT_TRUE(alice_first->active);
  EXPECT_EQ(AppJournal(machine_, "alice", "start").back()["image"], paths_.current_exe);
  EXPECT_TRUE(AppJournal(machine_, "bob", "start").empty());

  // Bob starts his own; both run when a newer build comes out, and both
  // agree to shut down.
  auto bob_first = testing_support::StartCurrentApp(machine_, paths_, "bob", false);
  ASSERT_TRUE(bob_first) << bob_first.error().Message();
  testing_support::WriteAppScript(
      machine_, {{"query_ok", true}, {"users", {{"alice", {{"was_active", true}}}, {"bob", {{"was_active", false}}}}}});
  release_.Publish(kSecond);
  ASSERT_EQ(RunAsSystem({"-maintain"}), 0u) << ::testing::PrintToString(SystemLog());

  for (const std::uint32_t pid : {alice_first->pid, bob_first->pid}) {
    const auto methods = MethodsOf(pid);
    const auto query = std::find(methods.begin(), methods.end(), "QueryShutdown");
    EXPECT_NE(query, methods.end()) << pid << ": " << ::testing::PrintToString(methods);
    EXPECT_NE(std::find(query, methods.end(), "Shutdown"), methods.end())
        << pid << ": " << ::testing::PrintToString(methods);
  }
  ExpectCurrentAt(kSecond);
  EXPECT_FALSE(stdfs::exists(machine_.Host(paths_.data + "\\" + kFirst.String())));
  EXPECT_FALSE(stdfs::exists(machine_.Host(paths_.data + "\\" + kFirst.String() + ".json")));
  EXPECT_TRUE(InOrder(SystemLog(), PipelineLines()));

  // Alice's through her Start task, with its window; bob's through his
  // StartToTray task, in the tray.
  const auto launches = ::testing::PrintToString(testing_support::Launches(machine_));
  EXPECT_TRUE(RanUpdater(alice_, 1, "-start")) << launches;
  EXPECT_TRUE(RanUpdater(bob_, bob_session_, "-launch")) << launches;
  const auto alice_second = WaitForApp("alice", 2);
  const auto bob_second = WaitForApp("bob", 2);
  ASSERT_TRUE(alice_second && bob_second);
  EXPECT_NE(alice_second->pid, alice_first->pid);
  EXPECT_NE(bob_second->pid, bob_first->pid);
  EXPECT_TRUE(alice_second->active);
  EXPECT_FALSE(bob_second->active);
  EXPECT_EQ(VersionOf(*alice_second, alice_), kSecond.String());
  EXPECT_EQ(VersionOf(*bob_second, bob_), kSecond.String());
}

}  // namespace
