// The maintenance pipeline on a scratch simulated machine, run as SYSTEM as
// the scheduled Maintain task runs it: the stand-in release server publishes
// the builds, alice and bob run the stand-in desktop application, every build
// carries a stand-in daemon that can run from Current, and the users' tasks
// run a stand-in updater that records how it was called.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_sink/http_sink.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/filecheck.h"
#include "tavrilon/core/sha256.h"
#include "testing/fake_apps.h"
#include "testing/records.h"
#include "testing/release_fixture.h"
#include "testing/scoped_env.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/maintenance/maintenance.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "update/windows/zarvoupdate/verify/verify.h"
#include "whitelabels/current.h"

namespace maintenance {
namespace {

namespace proc = platform::process;
using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::Version;
using testing_support::ScopedEnv;
using namespace std::chrono_literals;

// Windows paths of the simulated machine. The tests write files through InData while the pipeline
// gets the fixture's datadir_, so kData has to name that same directory and stay below kRoot.
constexpr const char* kRoot = "C:\\Program Files\\Zarvo";
constexpr const char* kData = "C:\\Program Files\\Zarvo\\Data";
// The updater's own version in these tests: the bootstrapper published in
// SetUp is not newer, so no self-update is due.
constexpr const char* kSelfVersion = "9.0.0.0";

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }
// Joins with a single backslash and checks nothing, so `rel` is written with backslashes and
// without a leading one: "Current\\a.txt" becomes "C:\\Program
// Files\\Zarvo\\Data\\Current\\a.txt".
std::string InData(const std::string& rel) { return std::string(kData) + "\\" + rel; }
std::string CurrentApp() { return InData("Current\\" + Brand().WindowsExecutableName()); }
std::string CurrentDaemon() { return InData("Current\\zarvod.exe"); }
std::string Updater() { return std::string(kRoot) + "\\" + Brand().WindowsUpdaterName(); }
// An empty name gives the folder itself with a trailing backslash; SetUp uses that to create the
// folder before a test writes apps.txt or the marker into it.
std::string InProgramData(const std::string& name) {
  return "C:\\ProgramData\\" + Brand().DataFolderName() + "\\" + name;
}
// Both strings are built during static initialization, before main runs, so Brand() must already
// be usable at that point.
const std::string kAppsFile = InProgramData("apps.txt");
const std::string kMarker = InProgramData("selfupdate.txt");

// Reads in binary mode so that the bytes of an executable come through unchanged. A file that
// cannot be opened yields an empty string and no error, which AppsFile relies on.
std::string HostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of the pipeline's framing ("Maintenance - ...").
std::vector<std::string> Framing(const logger::Capture& log) {
  // Keeps the log's order and drops whatever the steps wrote themselves, so a comparison checks
  // which steps ran, in which order, and where a run stopped.
  std::vector<std::string> out;
  for (const auto& line : log.Lines()) {
    if (line.starts_with("Maintenance - ")) out.push_back(line);
  }
  return out;
}

// The framing of a run that gets through every step.
std::vector<std::string> WholeRun() {
  // Two lines for each of the fifteen steps plus the run's own opening and closing line: 1 + 15 *
  // 2 + 1 = 32. A step added, renamed or moved in the pipeline has to be changed here too.
  std::vector<std::string> lines{"Maintenance - Starting"};
  for (const char* step : {"Self-Update", "Install", "Scheduled Tasks", "Update Check", "Verify Newest",
                           "Apply Update", "Verify Current", "Start Pending Apps", "Ensure Shellex pipes",
                           "Update shell extensions", "Purge old notifications", "Clean old versions",
                           "Remove old shell folder", "Set ready", "Check app health"}) {
    lines.push_back(std::string("Maintenance - ") + step + " - Starting");
    lines.push_back(std::string("Maintenance - ") + step + " - Completed");
  }
  lines.push_back("Maintenance - Completed");
  return lines;
}

class MaintenanceTest : public client::testing::ReleaseTest {
 protected:
  void SetUp() override {
    // The switch to SYSTEM comes first, so the set-up below and the pipeline itself run under that
    // account unless a test starts a process as a user.
    machine_.RunAs(platform::machine::kSystemSid, true);
    tasks::InitTaskRoot(Brand());
    apps_.AddUser("bob");
    std::filesystem::create_directories(machine_.Host(InProgramData("")));
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, Updater());
    PublishSetup("setup");
    // bob has to be added before the machine's description is loaded, as the lookup below is
    // dereferenced without a check. The SIDs are kept because registry paths and apps.txt identify
    // users by SID, not by name.
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info.has_value());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  // The pipeline's environment on this machine; events go to `events`.
  Environment Env(const std::string& events = "http://127.0.0.1:1") const {
    // The default address is port 1 of the local machine, where no event sink is started. Tests
    // that look at events pass the URL of an HttpSink instead.
    remotestats::BuildValues values{kSelfVersion, "test", "ZarvoUpdate.exe", events};
    const auto stats = remotestats::Stats::New(values, httputil::NewHttpClient({}));
    // The environment keeps raw pointers to client_, so it must be built after the client is in
    // place: a test that swaps client_ does so before calling Env. The default `install` fails,
    // which turns an unexpected first install into a test failure. app_exit_wait and
    // app_call_timeout keep their ten-second defaults, while shutdown_wait drops to one second.
    return Environment{
        .root = LPath::FromRaw("C:/Program Files/Zarvo"),
        .data = datadir_,
        .current_exe = localpath::NewFromAbsolute(CurrentApp()),
        .zarvod_exe = localpath::NewFromAbsolute(CurrentDaemon()),
        .brand = &Brand(),
        .tavrilon = client_.get(),
        .stats = stats,
        .release_channel = Channel(),
        .self_update = {client_.get(), stats, kSelfVersion, localpath::NewFromAbsolute(kMarker),
                        Brand().DataFolderName()},
        .tasks = {Updater(), stats, [] { return taskmanager::LocalTime{}; }, [] { return 0; }},
        // What the first install's check finds: the newest build in Data.
        .installed = [data = datadir_]() -> std::optional<Version> {
          // A failed lookup and an empty Data directory both end as nullopt, which sends the
          // pipeline into the first install. The directory is captured by value, so the function
          // does not depend on the fixture object.
          auto newest = verify::NewestDownloadedVersion(data);
          return newest ? std::optional(*newest) : std::nullopt;
        },
        .install = [](bool) -> errors::Status { return errors::Failf("no first install expected"); },
        .shutdown_wait = 1s,
    };
  }

  // A build of the application `app`, with the stand-in daemon and the shell
  // extension. (The release-server client of the tests looks for its own
  // application name in a build.)
  Content Build(const std::string& app) const {
    // The application's content is the part that varies between builds, so reading Current back
    // tells which build is in place. The daemon's bytes are the same in every build made here, and
    // readme.txt serves as a file that can be altered without touching the application.
    return {{Brand().WindowsExecutableName(), app},
            {client::testing::kAppExe, app},
            {"zarvod.exe", daemon_},
            {"shellext/zarvoext.dll", "extension"},
            {"readme.txt", "read me"}};
  }

  // What an earlier run left: `build` downloaded with its manifest, and
  // Current brought to it.
  void Installed(const BuildRepr& build) {
    client::testing::RecordingProgress progress;
    auto downloaded = client_->DownloadBuild(build, datadir_, progress);
    ASSERT_TRUE(downloaded.err.has_value()) << downloaded.err.error().Message();
    ASSERT_TRUE(files::WriteFile(datadir_.Join(build.version.String() + ".json"), build.Save()).has_value());
    auto applied = updateplan::UpdateCurrent(build, datadir_.Join("Current"), Brand());
    ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  }

  // Starts the daemon of Current as alice; it runs until it is ended.
  proc::ProcessInformation StartDaemon() const {
    // Throws instead of using ASSERT, because the ASSERT macros need a function that returns void.
    // The caller has to end the process: its image is Current\\zarvod.exe, which the next case
    // installs again.
    auto started = proc::StartProcessAs(machine_.Root(), {alice_, false, 1}, CurrentDaemon(),
                                        proc::BuildCommandLine(std::vector<std::string>{CurrentDaemon(), "--sleep-forever"}));
    if (!started) throw std::runtime_error(started.error().Message());
    return std::move(*started);
  }
  static bool Ended(const proc::ProcessInformation& p) {
    // Waits at most ten seconds. A wait that itself fails is counted as a timeout, so it reads as
    // "not ended" and cannot pass for a process that was killed.
    return proc::WaitForSingleObject(p.process, 10000).value_or(proc::kWaitTimeout) == proc::kWaitObject0;
  }

  [[nodiscard]] Version CurrentVersion() const {
    auto current = verify::LoadBuildReprIn(datadir_, "Current");
    return current ? current->version : Version{};
  }
  // A value of HKEY_USERS\<sid>\<brand root>\<key>; nullopt when missing.
  static std::optional<std::string> UserValue(const std::string& sid, std::string_view key, std::string_view name) {
    namespace registry = platform::registry;
    // Opens the key for querying only, so looking never creates it. A key that is absent and a
    // value that is absent are both nullopt, which lets a test show that nothing was written for a
    // user.
    auto opened = registry::Key::OpenKey(registry::HKU, sid + "\\" + reg::AppRegistryKeyName(key),
                                         registry::KEY_QUERY_VALUE);
    if (!opened) return std::nullopt;
    auto value = opened->GetStringValue(name);
    return value ? std::optional(*value) : std::nullopt;
  }
  // The arguments of every run of the stand-in updater, by the user who ran it.
  std::vector<std::string> UpdaterRuns() const {
    // One entry per call in the form `alice ["-start"]`: the USERNAME of the process, then its
    // arguments as JSON. The order is that of the record, which is not fixed between users.
    std::vector<std::string> runs;
    for (const auto& call : testing_support::Calls(machine_, Updater())) {
      runs.push_back(call["env"].value("USERNAME", "?") + " " + call["args"].dump());
    }
    return runs;
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(machine_.Host(path)); }
  // apps.txt; empty when there is none.
  std::string AppsFile() const { return HostFile(machine_.Host(kAppsFile)); }

  // The whole executable is held as a string so that Build can publish it as zarvod.exe; after an
  // apply, Current then holds a program that StartDaemon can really run.
  const std::string daemon_ = HostFile(ZARVO_FAKE_PROCESS);
  updatecheck::testing::FakeApps apps_{machine_};
  std::string alice_, bob_;
};

TEST_F(MaintenanceTest, NewerBuildIsAppliedAndTheStoppedAppsStartedAgainInFifteenFramedSteps) {
  const BuildRepr older = Publish(Build("app one"), {1, 1, 0, 0});
  const BuildRepr newer = Publish(Build("app two"), {1, 2, 0, 0});
  StartServer();
  Installed(older);
  // Both applications agree to shut down, so the apply needs no force. They differ in
  // --was-active, which decides whether the restart passes -start or -launch.
  apps_.Start("alice", {"--query-ok", "--was-active"});
  apps_.Start("bob", {"--query-ok"});

  logger::Capture log;
  const auto outcome = Maintenance(Env(), false, 0, Channel());
  ASSERT_TRUE(outcome.err.has_value()) << outcome.err.error().Message();
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(Framing(log), WholeRun());

  EXPECT_EQ(CurrentVersion(), (Version{1, 2, 0, 0}));
  EXPECT_EQ(machine_.ReadFile(CurrentApp()), "app two");
  for (const char* user : {"alice", "bob"}) {
    const auto calls = apps_.Received(user);
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "Shutdown {}") != calls.end()) << user;
  }
  // The stopped applications go through their users' tasks: alice's was
  // active and comes back with its window, bob's in the tray.
  std::vector<std::string> runs;
  // The tasks start the updater in processes of their own, so its records can appear after
  // Maintenance has returned. Each poll refreshes `runs`, leaving the last reading for the
  // comparison, and the sort below removes the chance order of the two users.
  ASSERT_TRUE(testing_support::WaitFor([&] { return (runs = UpdaterRuns()).size() == 2; }, 20s))
      << testing::PrintToString(log.Lines());
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"alice [\"-start\"]", "bob [\"-launch\"]"}));
  // apps.txt is the list of stopped applications that the apply leaves for the restart step. If it
  // outlived the restart, a later run would start them once more.
  EXPECT_FALSE(Exists(kAppsFile));
  // The older build went with its manifest.
  EXPECT_FALSE(Exists(InData("1.1.0.0")));
  EXPECT_FALSE(Exists(InData("1.1.0.0.json")));
  EXPECT_TRUE(Exists(InData("1.2.0.0\\zarvod.exe")));
  for (const auto& sid : {alice_, bob_}) {
    // The values are read from each user's own hive although the run is SYSTEM's, which shows that
    // the step writes per user and not for the account it runs under.
    EXPECT_EQ(UserValue(sid, reg::layout::kUpdateKey, reg::layout::kReadyValue), "true");
    EXPECT_EQ(UserValue(sid, reg::layout::kShellexKey, reg::layout::kQueryPipeValue),
              std::string(kPipePrefix) + Brand().SafeAppName() + "_" + sid + "_Query");
  }
  EXPECT_TRUE(log.Contains("Shellextension registered @ " + InData("1.2.0.0\\shellext\\zarvoext.dll")));
  EXPECT_EQ(verify::LoadBuildReprIn(datadir_, "Current").value_or(BuildRepr{}).version, newer.version);
}

TEST_F(MaintenanceTest, SelfUpdateStepEndsTheRunWithItsOutcome) {
  struct Case {
    const char* name;
    bool newer_bootstrapper;
    bool unreachable;
    bool changed;
    std::string error_prefix;  // empty: no error
  };
  // The success case has to stay first and alone of its kind: the calls file is shared by the loop
  // and is expected to hold exactly one line when that case checks it.
  const Case cases[] = {
      {"a newer updater was started", true, false, true, ""},
      {"the release server cannot be reached", false, true, false, "GetBootstrapperMetadata: "},
  };
  const std::filesystem::path calls = machine_.Root() / "bootstrapper.jsonl";
  ScopedEnv calls_env{"FAKE_BOOTSTRAPPER_CALLS", calls.string()};
  ScopedEnv marker_env{"FAKE_BOOTSTRAPPER_MARKER", kMarker};
  ScopedEnv new_env{"FAKE_BOOTSTRAPPER_NEW", "C:\\Staging\\ZarvoUpdate.exe"};
  ScopedEnv target_env{"FAKE_BOOTSTRAPPER_TARGET", Updater()};
  machine_.WriteFile("C:\\Staging\\ZarvoUpdate.exe", "new updater");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.newer_bootstrapper) {
      std::filesystem::create_directories(Host() / "boot");
      std::filesystem::copy_file(ZARVO_FAKE_BOOTSTRAPPER, Host() / "boot" / "ZarvoSetup.exe",
                                 std::filesystem::copy_options::overwrite_existing);
      auto published = releasefixture::PublishBootstrapper(
          Host() / "tree", {.release = {client::testing::kKey, client::testing::kChannel, {9, 1, 0, 0}, ""},
                            .files = {Host() / "boot" / "ZarvoSetup.exe"}});
      ASSERT_TRUE(published.has_value()) << published.error().Message();
    }
    StartServer();
    // Replaces the working client before Env is called, because Env takes the raw pointer. The
    // server still runs, but this client asks an address where it does not listen.
    if (c.unreachable) client_ = std::make_unique<client::TavrilonClient>(MakeClient("http://127.0.0.1:1/desktop"));
    auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
    ASSERT_TRUE(sink.has_value()) << sink.error().Message();

    logger::Capture log;
    // Even from the third attempt on, a failed self-update ends the run.
    const auto outcome = Maintenance(Env((*sink)->Url()), false, 5, Channel());
    EXPECT_EQ(outcome.changed, c.changed);
    EXPECT_EQ(Framing(log), (std::vector<std::string>{"Maintenance - Starting", "Maintenance - Self-Update - Starting"}));
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(outcome.err.has_value()) << outcome.err.error().Message();
      EXPECT_EQ(testing_support::ReadJsonLines(calls).size(), 1u);
    } else {
      ASSERT_FALSE(outcome.err.has_value());
      EXPECT_TRUE(outcome.err.error().Message().starts_with(c.error_prefix)) << outcome.err.error().Message();
      // The self-update's own event and the run's, both with the error.
      const auto events = (*sink)->WaitForRecords(2);
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1]["json"]["Error"], outcome.err.error().Message());
    }
    // In both cases the run stopped inside the first step, so nothing was applied, and Current,
    // which was never installed here, must still be absent.
    EXPECT_FALSE(Exists(InData("Current")));
  }
}

TEST_F(MaintenanceTest, FailedUpdateCheckEndsTheRunOnlyBeforeTheThirdAttempt) {
  const BuildRepr older = Publish(Build("app one"), {1, 1, 0, 0});
  Publish(Build("app two"), {1, 2, 0, 0});
  StartServer();
  Installed(older);
  StartServer({{.prefix = "/download/data/", .action = fakes::Fault::Status, .body = "unavailable", .status = 503}});
  // Two and three lie on either side of the limit. The machine is not reset between them: the run
  // with 2 ends in the update check, before the apply, so the run with 3 starts from the same
  // state.
  for (int attempts : {2, 3}) {
    SCOPED_TRACE(attempts);
    auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
    ASSERT_TRUE(sink.has_value()) << sink.error().Message();
    logger::Capture log;
    const auto outcome = Maintenance(Env((*sink)->Url()), false, attempts, Channel());
    const auto framing = Framing(log);
    if (attempts < 3) {
      ASSERT_FALSE(outcome.err.has_value());
      // The body of the 503 answer comes through as the whole message, which shows that the
      // pipeline adds no prefix of its own to a step's error.
      EXPECT_EQ(outcome.err.error().Message(), "unavailable");
      ASSERT_FALSE(framing.empty());
      EXPECT_EQ(framing.back(), "Maintenance - Update Check - Starting");
      // The update check's event, then the run's with the same error.
      const auto events = (*sink)->WaitForRecords(2);
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1]["json"]["Error"], "unavailable");
    } else {
      EXPECT_TRUE(outcome.err.has_value()) << outcome.err.error().Message();
      EXPECT_EQ(framing.back(), "Maintenance - Completed");
      EXPECT_TRUE(std::find(framing.begin(), framing.end(), "Maintenance - Update Check - Completed") != framing.end());
      // The check returned 1.2.0.0: the older build it could not replace is
      // kept for Current, which still runs it.
      EXPECT_EQ(CurrentVersion(), (Version{1, 1, 0, 0}));
      EXPECT_TRUE(Exists(InData("1.1.0.0.json")));
    }
  }
}

TEST_F(MaintenanceTest, NothingDownloadedInstallsAndTheUpdateCheckTreatsThePublishedBuildAsNew) {
  Publish(Build("app"), {1, 2, 0, 0});
  StartServer();
  Environment env = Env();
  std::vector<bool> windows;
  env.install = [&](bool show_ui) -> errors::Status {
    windows.push_back(show_ui);
    return {};
  };
  logger::Capture log;
  // With `ui` set the window request reaches the first install. The apply is forced as well,
  // though with no application running there is nothing to ask.
  const auto outcome = Maintenance(env, true, 0, Channel());
  ASSERT_TRUE(outcome.err.has_value()) << outcome.err.error().Message();
  EXPECT_EQ(windows, std::vector<bool>{true});
  EXPECT_TRUE(log.Contains("Installed OK"));
  EXPECT_TRUE(log.Contains("Local version: 0.0.0.0 Available version: 1.2.0.0"));
  EXPECT_TRUE(log.Contains("unable to load current repr, applying update to fix"));
  EXPECT_EQ(CurrentVersion(), (Version{1, 2, 0, 0}));
  EXPECT_EQ(machine_.ReadFile(CurrentApp()), "app");
}

TEST_F(MaintenanceTest, InstallStepFindsTheInstalledBuildOrRunsTheFirstInstall) {
  struct Case {
    const char* name;
    bool downloaded;
    bool install_fails;
    std::optional<Version> version;  // nullopt: the step fails
    std::vector<bool> installs;      // the window asked for, per first install
    const char* line;
  };
  const Case cases[] = {
      {"installed", true, false, Version{1, 1, 0, 0}, {}, nullptr},
      {"first install", false, false, Version{}, {false}, "Installed OK"},
      {"failed first install", false, true, std::nullopt, {false}, "Install failed => told to fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty Data directory; otherwise the builds of the "installed" case
    // would still be found and the next two would never reach the first install.
    ASSERT_TRUE(files::RemoveAll(datadir_).has_value());
    if (c.downloaded) {
      machine_.WriteFile(InData("1.1.0.0\\a.txt"), "a");
      machine_.WriteFile(InData("1.1.0.0\\b.txt"), "b");
      machine_.WriteFile(InData("1.0.0.0\\a.txt"), "a");
      machine_.WriteFile(InData("1.0.0.0\\b.txt"), "b");
    }
    Environment env = Env();
    std::vector<bool> installs;
    env.install = [&](bool show_ui) -> errors::Status {
      installs.push_back(show_ui);
      if (c.install_fails) return errors::Failf("told to fail");
      return {};
    };
    logger::Capture log;
    // The flag here runs against the installer's: true makes `install` receive false, that is, no
    // window. Maintenance called with `ui` true makes it receive true.
    const auto installed = EnsureInstalled(env, true);
    ASSERT_EQ(installed.has_value(), c.version.has_value());
    if (installed) {
      EXPECT_EQ(*installed, *c.version);
    } else {
      EXPECT_EQ(installed.error().Message(), "told to fail");
    }
    EXPECT_EQ(installs, c.installs);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
}

// Current runs 1.1.0.0 with its daemon; 1.2.0.0 is downloaded. Each case
// applies 1.2.0.0 with or without force, as the run with or without `ui`.
TEST_F(MaintenanceTest, ApplyAsksTheAppsAndAppliesWhenTheyAgreeOrWhenForced) {
  struct Case {
    const char* name;
    std::vector<std::string> app;  // the flags of alice's application
    bool app_running;
    bool force;
    bool applied;
    bool shut_down;
    bool waited;
    bool killed;
  };
  // An apply is forced by the caller or by an application that answers with force. Forced rows
  // kill the daemon, and they wait shutdown_wait only if an application was shut down: "no app
  // with ui" kills at once, while "refused with ui" waits first. "agreed" applies with neither.
  // Without force, a refusal leaves Current and the applications alone.
  const Case cases[] = {
      {"refused without force", {}, true, false, false, false, false, false},
      {"refused with ui", {}, true, true, true, true, true, true},
      {"the app asks for force", {"--query-force"}, true, false, true, true, true, true},
      {"agreed", {"--query-ok"}, true, false, true, true, false, false},
      {"no app with ui", {}, false, true, true, false, false, true},
      {"no app", {}, false, false, true, false, false, false},
  };
  const BuildRepr older = Publish(Build("app one"), {1, 1, 0, 0});
  const BuildRepr newer = Publish(Build("app two"), {1, 2, 0, 0});
  StartServer();
  client::testing::RecordingProgress progress;
  ASSERT_TRUE(client_->DownloadBuild(newer, datadir_, progress).err.has_value());
  ASSERT_TRUE(files::WriteFile(datadir_.Join("1.2.0.0.json"), newer.Save()).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed(older);
    // Both files would carry over from the case before: an old apps.txt would look like a
    // shutdown, and old calls would lengthen the list that Received returns. Removing a file that
    // does not exist is no error.
    std::filesystem::remove(machine_.Host(kAppsFile));
    std::filesystem::remove(machine_.Root() / "calls-alice.jsonl");
    if (c.app_running) apps_.Start("alice", c.app);
    const auto daemon = StartDaemon();
    Environment env = Env();
    // Long enough that a wait that should not be cannot pass unseen.
    env.shutdown_wait = c.waited ? 1s : 120s;

    const auto start = std::chrono::steady_clock::now();
    // Returns nothing, so whether the build was applied is judged by Current, the applications'
    // calls, apps.txt, the elapsed time and the daemon.
    TryApplyUpdate(env, newer.version, c.force, Brand());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(CurrentVersion(), c.applied ? newer.version : older.version);
    EXPECT_EQ(machine_.ReadFile(CurrentApp()), c.applied ? "app two" : "app one");
    if (c.app_running) {
      std::vector<std::string> want{"QueryShutdown {}"};
      if (c.shut_down) want.push_back("Shutdown {}");
      EXPECT_EQ(apps_.Received("alice"), want);
    }
    // A shut-down application is noted under its user's SID for the later restart. After a refusal
    // nothing was stopped, so nothing may be noted either.
    EXPECT_EQ(AppsFile().find(alice_) != std::string::npos, c.shut_down);
    if (c.waited) {
      EXPECT_GE(elapsed, env.shutdown_wait);
    } else {
      EXPECT_LT(elapsed, env.shutdown_wait);
    }
    // In "agreed" and "no app" the update is applied while the daemon goes on running from
    // Current. Both builds carry identical daemon bytes. The survivor is ended here so that the
    // next case can install and start its own.
    if (c.killed) {
      EXPECT_TRUE(Ended(daemon));
    } else {
      EXPECT_TRUE(proc::CheckAlive(daemon.pid).has_value());
      ASSERT_TRUE(proc::TerminateProcess(daemon.process, 1).has_value());
    }
    // An application that refused is still running and would answer in the next case too, next to
    // the one started there.
    if (c.app_running && !c.shut_down) {
      ASSERT_TRUE(application::ShutdownAllApps().has_value());
    }
  }
}

// Alice's application runs from Current and, once it answered its shutdown,
// keeps running (its image in use) until the test lets it end. The apply
// waits for its process to end before it changes Current; past the wait it
// goes on, and the plan's test finds the application in use.
TEST_F(MaintenanceTest, ApplyWaitsForTheShutDownApplicationToEndBeforeItChangesCurrent) {
  struct Case {
    const char* name;
    bool ends_while_waited_for;
    bool applied;
  };
  const Case cases[] = {
      {"the application ends while the apply waits", true, true},
      {"the application outlasts the wait", false, false},
  };
  // Builds whose application is the stand-in itself, so that it can run
  // from Current; the versions differ by a line after the image.
  const std::string app = HostFile(ZARVO_FAKE_DESKTOP_APP);
  const std::string app_one = app + "\nbuild one";
  const std::string app_two = app + "\nbuild two";
  const BuildRepr older = Publish(Build(app_one), {1, 1, 0, 0});
  const BuildRepr newer = Publish(Build(app_two), {1, 2, 0, 0});
  StartServer();
  client::testing::RecordingProgress progress;
  ASSERT_TRUE(client_->DownloadBuild(newer, datadir_, progress).err.has_value());
  ASSERT_TRUE(files::WriteFile(datadir_.Join("1.2.0.0.json"), newer.Save()).has_value());
  const std::string release = "C:\\FakeDesktopApp\\release";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed(older);
    // A release file left by the case before would let the application end at once, and the apply
    // would then have nothing to wait for.
    std::filesystem::remove(machine_.Host(release));
    apps_.Start("alice", {"--query-ok", "--linger-until", release}, CurrentApp());
    Environment env = Env();
    // 600s is far more than the application needs once it is released, so that wait ends because
    // the process does. 100ms passes while the application is still held, so the wait has to run
    // out.
    env.app_exit_wait = c.ends_while_waited_for ? 600s : 100ms;

    logger::Capture log;
    // Written by the apply thread and read by the polling below, hence atomic. It stops the
    // polling early when the apply ends without ever logging that it waits.
    std::atomic<bool> over = false;
    std::thread apply([&] {
      TryApplyUpdate(env, newer.version, false, Brand());
      over = true;
    });
    if (c.ends_while_waited_for) {
      // Let go once the apply waits for it (or is over, when it does not).
      EXPECT_TRUE(testing_support::WaitFor(
          [&] { return over || log.Contains("Waiting for 1 shut down app(s) to exit"); }, 120s));
      machine_.WriteFile(release, "");
    }
    // The thread uses env, newer and over by reference and changes Current, so it must be joined
    // before results are read or the case ends.
    apply.join();
    // For the second case this is the first release: the application was held through the whole
    // apply and may end only now.
    machine_.WriteFile(release, "");

    EXPECT_EQ(apps_.Received("alice"), (std::vector<std::string>{"QueryShutdown {}", "Shutdown {}"}));
    EXPECT_EQ(CurrentVersion(), c.applied ? newer.version : older.version);
    // Compares inside EXPECT_TRUE because both strings are whole executables, which EXPECT_EQ
    // would print in full on a mismatch.
    EXPECT_TRUE(machine_.ReadFile(CurrentApp()) == (c.applied ? app_two : app_one));
    EXPECT_TRUE(log.Contains("Waiting for 1 shut down app(s) to exit")) << testing::PrintToString(log.Lines());
    // The duration in the message is app_exit_wait as set for this case, so changing the 100ms
    // above changes this text as well.
    EXPECT_EQ(log.Contains("1 shut down app(s) still running after 100ms"), !c.ends_while_waited_for);
    EXPECT_EQ(log.Contains("WARNING: Could not update current ["), !c.applied);
    // The application has ended once its image can be written again.
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return platform::fs::OpenFile(CurrentApp(), platform::fs::kReadWrite).has_value(); }, 120s));
    // The records go only after the application has ended; Installed can then replace its image at
    // the start of the next case.
    std::filesystem::remove(machine_.Root() / "calls-alice.jsonl");
    std::filesystem::remove(machine_.Host(kAppsFile));
  }
}

// Current holds 1.1.0.0; Current's readme tells whether the plan ran. The
// application alone does not make Current the build: a run that ended right
// after putting it in place left Current.json naming the build before.
TEST_F(MaintenanceTest, EnsureCurrentCopiesOnlyWhenCurrentIsNotAtTheBuild) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool updated;
  };
  const BuildRepr build = Publish(Build("app"), {1, 1, 0, 0});
  StartServer();
  BuildRepr before = build;
  before.version = {1, 0, 0, 0};
  const Case cases[] = {
      {"application has the manifest's hash", [] {}, false},
      {"application changed", [&] { machine_.WriteFile(CurrentApp(), "tampered"); }, true},
      {"application missing", [&] { std::filesystem::remove(machine_.Host(CurrentApp())); }, true},
      {"Current missing", [&] { std::filesystem::remove_all(machine_.Host(InData("Current"))); }, true},
      {"application matches, Current.json names the build before",
       [&] { machine_.WriteFile(InData("Current.json"), before.Save()); }, true},
      {"application matches, Current.json missing",
       [&] { std::filesystem::remove(machine_.Host(InData("Current.json"))); }, true},
      {"application matches, Current.json unreadable", [&] { machine_.WriteFile(InData("Current.json"), "{"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed(build);
    // The altered readme is the probe: a run of the plan restores "read me", while a skipped one
    // leaves the change. It is written before prepare(), because the "Current missing" case then
    // deletes the whole directory.
    machine_.WriteFile(InData("Current\\readme.txt"), "changed by hand");
    c.prepare();
    logger::Capture log;
    auto ensured = EnsureCurrent(Env(), build.version, Brand());
    ASSERT_TRUE(ensured.has_value()) << ensured.error().Message();
    // The first case also marks the limit of this step: with the application's hash and
    // Current.json in order, a damaged readme goes unnoticed. Finding that is left to
    // TryVerifyAndRepairCurrent.
    EXPECT_EQ(machine_.ReadFile(InData("Current\\readme.txt")), c.updated ? "read me" : "changed by hand");
    EXPECT_EQ(machine_.ReadFile(CurrentApp()), "app");
    EXPECT_EQ(CurrentVersion(), build.version);
  }
}

TEST_F(MaintenanceTest, EnsureCurrentFailuresAndTheFileInUseWarning) {
  const BuildRepr build = Publish(Build("app"), {1, 1, 0, 0});
  StartServer();
  Installed(build);

  {  // A file to replace in use: the plan's test fails, only a warning.
    // The altered application makes EnsureCurrent run the plan, and the altered readme, held open
    // below, makes the plan's test fail. The application keeping its altered content afterwards
    // shows that the test comes before any file is replaced.
    machine_.WriteFile(CurrentApp(), "tampered");
    machine_.WriteFile(InData("Current\\readme.txt"), "tampered");
    auto held = platform::fs::HoldExclusive(InData("Current\\readme.txt"));
    ASSERT_TRUE(held.has_value()) << held.error().Message();
    logger::Capture log;
    auto ensured = EnsureCurrent(Env(), build.version, Brand());
    EXPECT_TRUE(ensured.has_value()) << ensured.error().Message();
    EXPECT_TRUE(log.Contains("WARNING: Could not update current [")) << testing::PrintToString(log.Lines());
    EXPECT_EQ(machine_.ReadFile(CurrentApp()), "tampered");
  }
  {  // No manifest for the version.
    logger::Capture log;
    auto ensured = EnsureCurrent(Env(), {3, 0, 0, 0}, Brand());
    ASSERT_FALSE(ensured.has_value());
    EXPECT_TRUE(log.Contains("unable to load repr " + ensured.error().Message()));
  }
  {  // A manifest without the application is refused as a fetched one would be.
    BuildRepr odd{.version = {2, 0, 0, 0},
                  .whitelabel = "kestrune",
                  .channel = "release",
                  .files = std::vector<tavrilon::core::FileRepr>{{"ab", 2, "\\sub", "x.txt"}},
                  .sha256 = "cd"};
    ASSERT_TRUE(files::WriteFile(datadir_.Join("2.0.0.0.json"), odd.Save()).has_value());
    logger::Capture log;
    auto ensured = EnsureCurrent(Env(), odd.version, Brand());
    ASSERT_FALSE(ensured.has_value());
    EXPECT_TRUE(ensured.error().Is(tavrilon::core::ErrInvalidFileRepr())) << ensured.error().Message();
    EXPECT_TRUE(log.Contains("unable to load repr " + ensured.error().Message()));
  }
  {  // A manifest naming the application in another letter case, written out
     // whole in the error.
    std::string app = Brand().WindowsExecutableName();
    std::transform(app.begin(), app.end(), app.begin(), [](unsigned char c) { return std::toupper(c); });
    // This hash has the full 64 characters, unlike the "ab" above, and the manifest gets past
    // loading. The failure comes later, when the application is looked up by its exact name:
    // loading accepts the upper-case spelling, the lookup does not.
    const std::string sha(64, 'a');
    BuildRepr odd{.version = {2, 0, 0, 0},
                  .whitelabel = "kestrune",
                  .channel = "release",
                  .files = std::vector<tavrilon::core::FileRepr>{{sha, 2, "", app}},
                  .sha256 = "cd"};
    // Overwrites the manifest of the block before, which used the same version.
    ASSERT_TRUE(files::WriteFile(datadir_.Join("2.0.0.0.json"), odd.Save()).has_value());
    auto ensured = EnsureCurrent(Env(), odd.version, Brand());
    ASSERT_FALSE(ensured.has_value());
    EXPECT_EQ(ensured.error().Message(),
              "Could not get zarvoRepr from build info tavrilon.BuildRepr{Version:tavrilon.Version{Major:2, Minor:0, "
              "Hotfix:0, Build:0}, Whitelabel:\"kestrune\", Channel:\"release\", "
              "Files:[]tavrilon.FileRepr{tavrilon.FileRepr{Sha256:\"" + sha + "\", Size:2, Path:\"\", "
              "FileName:\"" + app + "\"}}, Sha256:\"cd\"}");
  }
}

TEST_F(MaintenanceTest, ModifiedCurrentIsRepairedAfterTheAppsWereShutDown) {
  const BuildRepr build = Publish(Build("app"), {1, 1, 0, 0});
  StartServer();
  Installed(build);
  apps_.Start("alice");  // would refuse an update: a repair does not ask
  // Damages a file other than the application, so the hash check of EnsureCurrent would pass; the
  // repair has to compare the other files of Current too.
  machine_.WriteFile(InData("Current\\readme.txt"), "corrupt");
  TryVerifyAndRepairCurrent(Env());
  EXPECT_EQ(machine_.ReadFile(InData("Current\\readme.txt")), "read me");
  // The list has no QueryShutdown, although this application was started without --query-ok. It is
  // noted in apps.txt all the same, so that it can be started again after the repair.
  EXPECT_EQ(apps_.Received("alice"), std::vector<std::string>{"Shutdown {}"});
  EXPECT_NE(AppsFile().find(alice_), std::string::npos);
}

TEST_F(MaintenanceTest, PendingAppsStepWithoutAFileOrWithAnUnreadableOne) {
  // No apps.txt is the ordinary state after a run that stopped nothing, so it counts as success
  // and starts no task.
  auto none = startAllPendingApps(Env());
  EXPECT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_TRUE(UpdaterRuns().empty());

  machine_.WriteFile(kAppsFile, "[]\n");
  // The content is a valid empty list, so the failure below can come only from the file being
  // held. An unreadable list is reported and not taken for an empty one, which would leave stopped
  // applications unstarted.
  auto held = platform::fs::HoldExclusive(kAppsFile);  // another run is writing it
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  auto unreadable = startAllPendingApps(Env());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().Message().starts_with("failed to load pending apps: "))
      << unreadable.error().Message();
}

TEST_F(MaintenanceTest, PipeNamesAndReadyAreWrittenForTheListedUsersOnly) {
  // The raw literal keeps its backslashes as written: 2 + 1 for the dot + 2 + 4 for "pipe" + 2
  // makes 11 characters. The length is checked separately because escaping is easy to miscount.
  EXPECT_EQ(kPipePrefix.size(), 11u);
  EXPECT_EQ(kPipePrefix, R"(\\.\\pipe\\)");

  namespace layout = reg::layout;
  const users::WindowsUser alice{.name = "alice", .sid = alice_};
  // Has no hive under HKEY_USERS, so the writes for it fail. It is listed before alice on purpose
  // of the check: her values appear only if a failure for one user does not stop the loop.
  const users::WindowsUser malformed{.name = "nobody", .sid = "not-a-sid"};
  logger::Capture log;
  EnsureShellexPipes(Env(), {malformed, alice});
  setReady({malformed, alice});
  const std::string base = std::string(kPipePrefix) + Brand().SafeAppName() + "_" + alice_;
  EXPECT_EQ(UserValue(alice_, layout::kShellexKey, layout::kQueryPipeValue), base + "_Query");
  EXPECT_EQ(UserValue(alice_, layout::kShellexKey, layout::kCommandPipeValue), base + "_Command");
  EXPECT_EQ(UserValue(alice_, layout::kShellexKey, layout::kStatusPipeValue), base + "_Status");
  EXPECT_EQ(UserValue(alice_, layout::kUpdateKey, layout::kReadyValue), "true");
  // Each of the three values is tried and logged by itself, so the first failure for a user does
  // not skip the other two.
  for (const char* value : {"QueryPipe", "CommandPipe", "StatusPipe"}) {
    EXPECT_TRUE(log.Contains(std::string("EnsureShellexPipes: failed ") + value + " for not-a-sid: ")) << value;
  }
  EXPECT_TRUE(log.Contains("setReady: failed to set Ready in registry for not-a-sid "));

  // bob is not listed; an empty list writes nothing at all.
  EnsureShellexPipes(Env(), {});
  setReady({});
  EXPECT_EQ(UserValue(bob_, layout::kShellexKey, layout::kQueryPipeValue), std::nullopt);
  EXPECT_EQ(UserValue(bob_, layout::kUpdateKey, layout::kReadyValue), std::nullopt);
}

TEST_F(MaintenanceTest, SlowApplicationFailsTheHealthCheckAfterReadyWasSet) {
  const BuildRepr build = Publish(Build("app"), {1, 1, 0, 0});
  StartServer();
  Installed(build);
  // Current is already at the published build, so no update shuts this application down before the
  // health check. Its answers take 3000 ms against a deadline of 300 ms, ten times too long.
  apps_.Start("alice", {"--delay-ms", "3000"});
  Environment env = Env();
  env.app_call_timeout = 300ms;
  logger::Capture log;
  const auto outcome = Maintenance(env, false, 0, Channel());
  ASSERT_FALSE(outcome.err.has_value());
  EXPECT_TRUE(outcome.err.error().Message().starts_with("rpc error: code = DeadlineExceeded"))
      << outcome.err.error().Message();
  auto framing = WholeRun();
  // Cuts 32 lines to 30, so the last one expected is "Maintenance - Check app health - Starting".
  framing.resize(framing.size() - 2);  // neither the step's closing line nor the run's
  EXPECT_EQ(Framing(log), framing);
  // Ready is set in step fourteen and the health check is step fifteen, so a failed check reports
  // an error but does not take the mark back.
  EXPECT_EQ(UserValue(alice_, reg::layout::kUpdateKey, reg::layout::kReadyValue), "true");
}

TEST_F(MaintenanceTest, HealthCheckLogsEveryAnsweringApplication) {
  // No build is installed in this test. The check passes on the answer alone, and the version
  // logged is the one the application reports.
  apps_.Start("alice", {"--version", "1.2.3.4"});
  logger::Capture log;
  auto checked = CheckAppHealth(Env());
  ASSERT_TRUE(checked.has_value()) << checked.error().Message();
  EXPECT_TRUE(log.Contains("App version=1.2.3.4 running and responding"));
}

TEST_F(MaintenanceTest, CleanOldVersionsDeletesOnlyOlderBuildsAndNeverFollowsLinks) {
  // Lays down a build directory with its manifest beside it, since both have to go or stay
  // together.
  const auto build = [&](const std::string& version) {
    machine_.WriteFile(InData(version + "\\a.txt"), "a");
    machine_.WriteFile(InData(version + "\\b.txt"), "b");
    machine_.WriteFile(InData(version + ".json"), "manifest");
  };
  build("1.0.0.0");                                              // older: deleted
  machine_.WriteFile(InData("1.1.0.0\\shellext\\zarvoext.dll"), "x");  // older remnant: deleted
  machine_.WriteFile(InData("1.1.0.0.json"), "manifest");
  build("1.2.0.0");  // the newest: kept
  build("1.3.0.0");  // newer: kept
  build("0.9.0.0");  // older, but Current runs it: kept
  BuildRepr current{.version = {0, 9, 0, 0},
                    .files = std::vector<tavrilon::core::FileRepr>{
                        {tavrilon::core::Sha256Sum("current"), 7, "", Brand().WindowsExecutableName()}}};
  ASSERT_TRUE(files::WriteFile(datadir_.Join("Current.json"), current.Save()).has_value());
  machine_.WriteFile(InData("Current\\a.txt"), "current");
  machine_.WriteFile(InData("old-stuff\\a.txt"), "not a version");
  // Links planted by a user: inside an older build, and named as one.
  machine_.WriteFile("C:\\outside\\keep.txt", "keep");
  // The first link sits in a build that is deleted: the link must go with it while its target
  // stays. The second is itself named like an older version and must be left in place, so that its
  // target can still be read through it.
  ASSERT_TRUE(platform::fs::CreateJunction(InData("1.0.0.0\\linked"), "C:\\outside"));
  ASSERT_TRUE(platform::fs::CreateJunction(InData("0.8.0.0"), "C:\\outside"));

  TryCleanOldVersions(Env(), {1, 2, 0, 0});
  for (const char* gone : {"1.0.0.0", "1.0.0.0.json", "1.1.0.0", "1.1.0.0.json"}) {
    EXPECT_FALSE(Exists(InData(gone))) << gone;
  }
  for (const char* kept : {"1.2.0.0\\a.txt", "1.2.0.0.json", "1.3.0.0\\a.txt", "0.9.0.0\\a.txt", "0.9.0.0.json",
                           "Current\\a.txt", "old-stuff\\a.txt"}) {
    EXPECT_TRUE(Exists(InData(kept))) << kept;
  }
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\keep.txt"), "keep");
  EXPECT_EQ(machine_.ReadFile(InData("0.8.0.0\\keep.txt")), "keep");
}

}  // namespace
}  // namespace maintenance
