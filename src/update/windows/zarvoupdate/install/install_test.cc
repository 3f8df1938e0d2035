// The install mode and the first install as the updater runs them: a program
// placed as the updater on a scratch simulated machine, against a stand-in
// release server on the loopback. What the install started is read from the
// machine's launch journal, its window from the machine's window records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "simcontrol/window.h"
#include "testing/records.h"
#include "testing/release_fixture.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "whitelabels/current.h"

namespace install {
namespace {

namespace control = platform::window::control;

constexpr const char* kRoot = "C:\\Program Files\\Zarvo";
const tavrilon::core::Version kVersion{1, 2, 3, 4};

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }
std::string Updater() { return std::string(kRoot) + "\\" + Brand().WindowsUpdaterName(); }

// One run of the tool.
struct ToolRun {
  // Stays -1 when the tool could not be started; RunTool sets 99 when it ran but gave no exit
  // code. Neither can pass for the 0 or 1 that the tests expect.
  int exit_code = -1;
  nlohmann::json result;  // null when it wrote none (it ended the process itself)
  std::vector<std::string> log;
  std::chrono::steady_clock::duration took{};

  [[nodiscard]] bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  [[nodiscard]] bool LoggedPrefix(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
};

// Gives each test a machine with the tool in the updater's place. A test usually publishes a
// build, runs the tool as some account, and then compares its exit code, JSON result and log with
// what the machine recorded about launches, windows and files.
class InstallTest : public client::testing::ReleaseTest {
 protected:
  InstallTest() {
    // The tool sits at the updater's own path, so the install root found from the program's
    // location is the one under kRoot. A relaunch carries the same program name, which is why
    // Relaunches has to look at the arguments.
    machine_.InstallProgram(INSTALL_TOOL, Updater());
    // The brand's ProgramData folder, which the updater's log set-up makes.
    std::filesystem::create_directories(machine_.Host(Brand().ProgramDataPath().String()));
  }

  [[nodiscard]] std::string Sid(const std::string& name) const {
    // `name` must be an account of the machine, since the loaded machine and the account found are
    // both dereferenced directly.
    return platform::machine::Load(machine_.Root())->FindAccountByName(name)->sid;
  }

  // Runs the tool as `who` with `args` and waits for it.
  ToolRun RunTool(const platform::process::ProcessIdentity& who, const std::vector<std::string>& args) const {
    const auto result_file = machine_.Root() / "install-result.json";
    const auto log_file = machine_.Root() / "install-result.json.log";
    // A tool that ends its own process writes no result. Without this removal the result of an
    // earlier run in the same test would be read in its place.
    std::filesystem::remove(result_file);
    std::filesystem::remove(log_file);
    std::vector<std::string> command = {Updater(), result_file.string()};
    command.insert(command.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    // With wait set the call returns after the tool has ended, so `took` spans the whole run,
    // including the pause before a fatal exit, and both files are complete when they are read.
    auto ran = platform::process::StartProcessAs(machine_.Root(), who, Updater(),
                                                 platform::process::BuildCommandLine(command), {.wait = true});
    ToolRun run;
    run.took = std::chrono::steady_clock::now() - start;
    if (!ran) {
      ADD_FAILURE() << ran.error().Message();
      return run;
    }
    run.exit_code = static_cast<int>(ran->exit_code.value_or(99));
    std::ifstream in(result_file);
    // The false turns off exceptions: malformed JSON becomes a discarded value, and the test's own
    // checks fail on it instead of a throw ending the test.
    if (in) run.result = nlohmann::json::parse(in, nullptr, false);
    std::ifstream lines(log_file);
    for (std::string line; std::getline(lines, line);) run.log.push_back(line);
    return run;
  }

  static platform::process::ProcessIdentity System() { return {platform::machine::kSystemSid, true, 0}; }

  // The updater's starts of itself (its own runs by the test carry a result
  // file as first argument).
  [[nodiscard]] std::vector<nlohmann::json> Relaunches() const {
    std::vector<nlohmann::json> out;
    for (const auto& launch : testing_support::Launches(machine_)) {
      const auto& args = launch["args"];
      const std::string exe = launch["exe"];
      // The check for empty arguments must come before args[0] is read. A run started by the test
      // has the result file's path there, while the updater's own starts begin with a switch such
      // as "-maintain" or "-install".
      if (exe.ends_with(Brand().WindowsUpdaterName()) && !args.empty() &&
          args[0].get<std::string>().starts_with("-")) {
        out.push_back(launch);
      }
    }
    return out;
  }

  [[nodiscard]] std::string Marker() const { return Brand().ProgramDataPath().Join("selfupdate.txt").String(); }

  // ASSERT_TRUE leaves only this helper and not the test calling it. The machine is loaded,
  // changed and saved as a whole, so its other settings stay as they were.
  void SetConsent(const std::string& answer) const {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info);
    info->consent = answer;
    ASSERT_TRUE(platform::machine::Save(machine_.Root(), *info));
  }

  // The published build: the application, the daemon and the shell extension.
  void PublishBuild(std::vector<fakes::FaultRule> faults = {}) {
    // The shell extension's file has to be among these, because the install registers it from the
    // downloaded build. The first install's test also counts on exactly three files.
    Publish({{Brand().WindowsExecutableName(), "the application"},
             {"zarvod.exe", "the daemon"},
             {"shellext/zarvoext.dll", "the shell extension"}},
            kVersion);
    // The faults are fixed when the server starts, so a test has to name them here, before it runs
    // the tool.
    StartServer(std::move(faults));
  }
  [[nodiscard]] std::vector<std::string> DoInstall(const std::string& ui,
                                                   std::vector<std::string> options = {}) const {
    // Options go between the server and the command: DoInstall("ui", {"--step-ms", "200"}) gives
    // --server <url> --step-ms 200 do-install ui.
    std::vector<std::string> args = {"--server", server_->BaseUrl()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"do-install", ui});
    return args;
  }

  [[nodiscard]] std::vector<control::WindowState> Windows() const {
    auto listed = control::ListWindows(machine_.Root());
    // EXPECT is used because ASSERT cannot return from a function with a result. The error text is
    // evaluated only when the check fails, so a successful listing is never asked for its error.
    EXPECT_TRUE(listed) << listed.error().Message();
    return listed ? *listed : std::vector<control::WindowState>{};
  }

  [[nodiscard]] std::filesystem::path Data(const std::string& name) const {
    return machine_.Host(std::string(kRoot) + "\\Data\\" + name);
  }
};

// ---- the install mode ----

TEST_F(InstallTest, SelfUpdateMarkerIsDeletedAndNothingStartsThenTheNextInstallStarts) {
  machine_.WriteFile(Marker(), "self");
  // As the self-update leaves it: SYSTEM's, and users may delete it.
  ASSERT_TRUE(platform::security::SetFileSecurity(machine_.Root(), Marker(), "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"));
  auto first = RunTool({Sid("alice"), false, 1}, {"init-install", "0"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.result["error"], "");
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(Marker())));
  EXPECT_TRUE(Relaunches().empty());
  // The marker is checked before the pending application is saved, so a run that ends at the
  // marker must not leave this file behind.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(application::GetAppsToStartFile(Brand()).String())));

  // The same command again, now without the marker, has to start the updater once. This shows that
  // the first run used the marker up.
  auto second = RunTool({Sid("alice"), false, 1}, {"init-install", "0"});
  EXPECT_EQ(second.result["error"], "");
  EXPECT_EQ(Relaunches().size(), 1u);
}

TEST_F(InstallTest, MoreThanThreeAttemptsFailAtOnceForEveryAccount) {
  for (const auto& who : {platform::process::ProcessIdentity{Sid("alice"), false, 1}, System()}) {
    // 4 is the lowest count refused; the next test covers 3, the highest one accepted. The refusal
    // comes before the account is looked at, so a user and SYSTEM get the same answer.
    auto run = RunTool(who, {"init-install", "4"});
    EXPECT_EQ(run.exit_code, 1) << who.sid;
    EXPECT_EQ(run.result["error"], "Too many failed attempts to install") << who.sid;
  }
  EXPECT_TRUE(Relaunches().empty());
}

TEST_F(InstallTest, SystemStartsTheInstallAgainWithTheNextAttemptCount) {
  // With 3 the run still starts another, which receives "4" and would itself be refused, so this
  // is the last link of the chain.
  auto run = RunTool(System(), {"init-install", "3"});
  EXPECT_EQ(run.result["error"], "");
  auto relaunches = Relaunches();
  ASSERT_EQ(relaunches.size(), 1u);
  EXPECT_EQ(relaunches[0]["args"], nlohmann::json({"-install", "-ui", "-attempts", "4"}));
  EXPECT_EQ(relaunches[0]["elevated"], true);
  EXPECT_TRUE(run.Logged("Run as admin success with ShellExecute fallback"));
  // No user asked: no application is pending.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(application::GetAppsToStartFile(Brand()).String())));
}

TEST_F(InstallTest, UserStartsAnElevatedMaintenanceAfterStoringTheirApplicationAsPending) {
  struct Case {
    const char* consent;
    bool elevated;    // how the maintenance run was started
    const char* line;  // what the install logged of it
  } cases[] = {
      {"allow", true, "Run as admin success with ShellExecute fallback"},
      // Elevation declined: the same run, as the user.
      {"deny", false, "Run as current user success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consent);
    SetConsent(c.consent);
    // The launch journal grows from run to run. Clearing it keeps the first round's start out of
    // the count of one expected below.
    std::filesystem::remove(machine_.Root() / "state" / "launches.jsonl");
    auto run = RunTool({Sid("alice"), false, 1}, {"init-install", "0"});
    // Also holds in the "deny" round: the declined elevation is not the mode's result as long as
    // the start as the current user works.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.result["error"], "");
    EXPECT_TRUE(run.Logged(c.line));
    auto relaunches = Relaunches();
    ASSERT_EQ(relaunches.size(), 1u);
    EXPECT_EQ(relaunches[0]["args"], nlohmann::json({"-maintain", "-ui"}));
    EXPECT_EQ(relaunches[0]["sid"], Sid("alice"));
    EXPECT_EQ(relaunches[0]["elevated"], c.elevated);

    auto pending = application::Load(Brand());
    ASSERT_TRUE(pending) << pending.error().Message();
    // The pending file is not cleared between the rounds, so the second round also shows that
    // saving the same user again does not add a second entry.
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front().user->sid, Sid("alice"));
    EXPECT_TRUE(pending->front().was_active);
    EXPECT_TRUE(pending->front().current);
  }
}

// ---- the first install ----

TEST_F(InstallTest, FirstInstallWithTheWindowDownloadsStoresTheManifestAndShowsItsProgress) {
  // A display of 1280 by 720 at 120 DPI, which is 1.25 times the standard 96. The scale makes a
  // position that ignores it differ from the expected one: 440 instead of 352 across. It is set
  // before the run, as the window is placed during it.
  ASSERT_TRUE(control::SetDisplay(machine_.Root(), {1280, 720, 120}));
  PublishBuild();
  // Steps long enough for the window to show every text.
  auto run = RunTool(System(), DoInstall("ui", {"--step-ms", "200"}));
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.result["error"], "");

  EXPECT_EQ(machine_.ReadFile(std::string(kRoot) + "\\Data\\1.2.3.4\\" + Brand().WindowsExecutableName()),
            "the application");
  std::ifstream stored(Data("1.2.3.4.json"));
  std::string manifest((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  tavrilon::core::BuildRepr build;
  ASSERT_TRUE(build.Load(manifest)) << manifest;
  EXPECT_EQ(build.version.String(), "1.2.3.4");
  EXPECT_EQ(build.files->size(), 3u);

  auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  const auto& window = windows.front();
  EXPECT_EQ(window.title, Brand().DataFolderName() + "Update");
  EXPECT_EQ(window.tooltip, "Installing");
  EXPECT_EQ(window.width, 400);
  EXPECT_EQ(window.height, 70);
  ASSERT_TRUE(window.bounds);
  EXPECT_EQ(window.bounds->x, 352);  // (1280 - 400) / 2 / 1.25
  EXPECT_EQ(window.bounds->y, 260);  // (720 - 70) / 2 / 1.25
  // The window record outlives the tool, so this is the last text the worker set before it
  // released the caller.
  EXPECT_EQ(window.label, "Install completed! Starting " + Brand().SafeAppName() + "...");
  ASSERT_TRUE(window.bar);
  EXPECT_EQ(window.bar->pos, 100);

  // The caller's lines and the worker's, each in their order; the two
  // threads' lines interleave.
  const std::vector<std::vector<std::string>> in_order = {
      {"Starting DoInstall with rootpath [C:\\Program Files\\Zarvo\\Data]", "Presenting ui", "ui.Run ret => OK",
       "Waiting...", "Wait over"},
      {"starting loop", "performing install", "install.metadata.ok 1.2.3.4", "install.download.start",
       "install.download.done", "install.build.metadata.saved => C:\\Program Files\\Zarvo\\Data\\1.2.3.4.json",
       "Download completed to C:\\Program Files\\Zarvo\\Data\\1.2.3.4", "Created scheduled tasks...",
       "Shellextension setup...", "Wait over"},
  };
  for (const auto& lines : in_order) {
    // Each search goes on from the previous match, so the lines must appear in this order while
    // others may stand between them. "Wait over" ends both lists: the caller may log it only after
    // the worker's last step.
    auto at = run.log.begin();
    for (const auto& line : lines) {
      at = std::find(at, run.log.end(), line);
      ASSERT_NE(at, run.log.end()) << "no \"" << line << "\" in order in:\n" << nlohmann::json(run.log).dump(1);
    }
  }
  // Only the start is compared, because the group SID and the home folder that follow depend on
  // the machine.
  EXPECT_TRUE(run.LoggedPrefix("Running as NT AUTHORITY\\SYSTEM SYSTEM S-1-5-18 "));
  // No older client on this machine.
  EXPECT_TRUE(run.LoggedPrefix("Unable to kill old client "));
}

TEST_F(InstallTest, FirstInstallWithoutTheWindowShowsNoneAndGoesOnPastFailedTasksAndShellExtension) {
  PublishBuild();
  // An earlier elevated run made Data writable for all users; a standard user
  // may neither create the machine's tasks nor register the shell extension.
  std::filesystem::create_directories(machine_.Host(std::string(kRoot) + "\\Data"));
  // The entries give administrators, users and SYSTEM full access and are inherited by new files
  // and folders, so the build that alice's run creates below Data is writable for her too.
  ASSERT_TRUE(platform::security::SetFileSecurity(machine_.Root(), std::string(kRoot) + "\\Data",
                                                  "D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;BU)(A;OICI;GA;;;SY)"));
  auto run = RunTool({Sid("alice"), false, 1}, DoInstall("noui"));
  ASSERT_EQ(run.exit_code, 0) << nlohmann::json(run.log).dump(1);
  EXPECT_EQ(run.result["error"], "");
  EXPECT_TRUE(Windows().empty());
  EXPECT_TRUE(std::filesystem::exists(Data("1.2.3.4.json")));
  // Both this line and the next are expected: a refused system task is logged on its own, and the
  // task set-up as a whole still reports success.
  EXPECT_TRUE(run.Logged("Error creating task: Access is denied."));  // the system task
  EXPECT_TRUE(run.Logged("Created scheduled tasks..."));
  EXPECT_TRUE(run.Logged("unable to setup the shellextension Access is denied."));
  EXPECT_TRUE(run.Logged("Wait over"));

  // A separate process finds the version from what the first run left in Data, so nothing held in
  // memory can supply the answer.
  auto installed = RunTool({Sid("alice"), false, 1}, {"is-installed"});
  EXPECT_EQ(installed.result["version"], "1.2.3.4");
}

TEST_F(InstallTest, RefusedWindowLeavesTheInstallGoingOn) {
  PublishBuild();
  ASSERT_TRUE(control::FailNextCreate(machine_.Root(), 8));
  // The window runs on its own thread and its result is dropped there, so the worker keeps
  // updating a window that was never made and the install still finishes.
  auto run = RunTool(System(), DoInstall("ui"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.result["error"], "");
  EXPECT_TRUE(run.LoggedPrefix("error creating window: "));
  EXPECT_TRUE(std::filesystem::exists(Data("1.2.3.4.json")));
  EXPECT_TRUE(Windows().empty());
}

TEST_F(InstallTest, FailedDownloadShowsTheErrorWaitsAndEndsTheProcessWithCodeOne) {
  // Only the download paths answer with 500. The metadata request still succeeds, so the failure
  // comes from the download step and not from the one before it.
  PublishBuild({{.prefix = "/download/data/", .action = fakes::Fault::Status, .status = 500}});
  const auto fatal_wait = std::chrono::milliseconds(1500);
  auto run =
      RunTool(System(), DoInstall("ui", {"--step-ms", "200", "--fatal-ms", std::to_string(fatal_wait.count())}));
  EXPECT_EQ(run.exit_code, 1);
  // The tool writes its result after DoInstall returns. The worker ends the process first, so no
  // file exists and the result stays null.
  EXPECT_TRUE(run.result.is_null()) << "DoInstall never returned";
  // The run must last at least the 1500 ms given as the fatal wait, which shows that the error
  // stayed in the window before the process ended.
  EXPECT_GE(run.took, fatal_wait);
  EXPECT_TRUE(run.LoggedPrefix("error downloading build: "));
  EXPECT_TRUE(run.LoggedPrefix("Did not completed?!?! "));
  EXPECT_TRUE(run.LoggedPrefix("Fatal error "));
  EXPECT_FALSE(run.Logged("Wait over"));
  // The manifest is stored after the download, so a failed one must leave none; otherwise the
  // version could be taken for installed.
  EXPECT_FALSE(std::filesystem::exists(Data("1.2.3.4.json")));

  auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(windows[0].label);
  const std::string& label = *windows[0].label;
  EXPECT_TRUE(label.starts_with("ZarvoUpdate encountered an error: ")) << label;
  ASSERT_TRUE(windows[0].bounds);
  EXPECT_EQ(windows[0].bounds->width, 400 + 20) << "widened by 20 from the label's current width";
  EXPECT_EQ(windows[0].bounds->height, 70);
}

TEST_F(InstallTest, UnreachableServerWithoutTheWindowAlsoEndsTheProcessWithCodeOne) {
  PublishBuild();
  // A build is published, but the tool is pointed at another address, so the very first request
  // fails. The fatal wait is cut to 10 ms because no window has to be read.
  const std::vector<std::string> args = {"--server", "http://127.0.0.1:1", "--fatal-ms", "10", "do-install", "noui"};
  auto run = RunTool(System(), args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.result.is_null());
  EXPECT_TRUE(run.LoggedPrefix("Unable to get application metadata: "));
  EXPECT_TRUE(run.LoggedPrefix("Fatal error "));
  EXPECT_TRUE(Windows().empty());
  // The failure comes before the download begins, so not even the version's folder may exist.
  EXPECT_FALSE(std::filesystem::exists(Data("1.2.3.4")));
}

}  // namespace
}  // namespace install
