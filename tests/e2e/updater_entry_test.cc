// The real ZarvoUpdate on a simulated machine: its command lines, their exit
// codes and log lines, and the runs it starts itself (the elevated fallback,
// the recovery of a failed start, the re-runs of a failing maintenance).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildinfo/buildinfo.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/service.h"
#include "testing/in_order.h"
#include "testing/log_files.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace process = platform::process;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::InOrder;

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

// What one run of the updater gave back.
struct Ran {
  int code = -1;
  std::string output;  // standard output and error together
};

// A fresh machine with alice (an administrator, logged on) and bob, and the
// updater installed with the de-elevation launcher beside it.
class UpdaterMachine {
 public:
  explicit UpdaterMachine(std::string consent = "allow")
      : machine_({.users = {"alice", "bob"}, .admins = {"alice"}, .consent = std::move(consent)}) {
    machine_.InstallProgram(ZARVO_UPDATE_PROGRAM, Updater());
    machine_.InstallProgram(ZARVO_MOLVEST, InstallRoot() + "\\Molvest.exe");
    alice_ = platform::machine::Load(machine_.Root())->FindAccountByName("alice")->sid;
  }

  static std::string InstallRoot() { return "C:\\Program Files\\" + Brand().DataFolderName() + "\\Update"; }
  static std::string Updater() { return InstallRoot() + "\\" + Brand().WindowsUpdaterName(); }
  static std::string DataFolder() { return "C:\\ProgramData\\" + Brand().DataFolderName(); }
  [[nodiscard]] const std::string& Alice() const { return alice_; }
  [[nodiscard]] const testing_support::ScratchMachine& Machine() const { return machine_; }

  // Runs the updater as alice in her session and waits for it, and with
  // `output` for everything that inherited its output (the runs it starts).
  Ran Run(const std::vector<std::string>& args, bool elevated = false, bool output = true) const {
    std::vector<std::string> command = {Updater()};
    command.insert(command.end(), args.begin(), args.end());
    auto ran = process::StartProcessAs(machine_.Root(), {alice_, elevated, 1}, Updater(),
                                       process::BuildCommandLine(command), {.wait = true, .collect_output = output});
    if (!ran) {
      ADD_FAILURE() << ran.error().Message();
      return {};
    }
    return {static_cast<int>(ran->exit_code.value_or(99)), ran->output};
  }

  // Every line of the updater's log files in the brand's ProgramData folder.
  [[nodiscard]] std::vector<std::string> LogLines() const {
    const stdfs::path folder = machine_.Host(DataFolder());
    if (!stdfs::exists(folder)) return {};
    return rotatelog::testutil::AllLines(folder, "update.");
  }
  [[nodiscard]] bool HasLogFile() const { return !LogLines().empty(); }
  [[nodiscard]] std::size_t CountLines(const std::string& text) const {
    const auto lines = LogLines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }

  // The updater runs the layer started, in order.
  [[nodiscard]] std::vector<nlohmann::json> UpdaterLaunches() const {
    std::vector<nlohmann::json> runs;
    for (auto& launch : testing_support::Launches(machine_)) {
      if (launch["exe"].get<std::string>().ends_with(Brand().WindowsUpdaterName())) runs.push_back(launch);
    }
    return runs;
  }

  // Waits until `line` was logged and no updater runs on the machine any more.
  void WaitForChainEnd(const std::string& line) const {
    const bool ended = testing_support::WaitFor(
        [&] {
          if (CountLines(line) == 0) return false;
          auto running = process::SnapshotProcesses();
          return running && std::none_of(running->begin(), running->end(), [](const process::ProcessEntry& p) {
                   return p.exe_file == Brand().WindowsUpdaterName();
                 });
        },
        120s);
    ASSERT_TRUE(ended) << "the runs did not end with \"" << line << "\"; log:\n" << ::testing::PrintToString(LogLines());
  }

  // The entries of apps.txt.
  [[nodiscard]] nlohmann::json PendingApps() const {
    std::ifstream in(machine_.Host(DataFolder() + "\\apps.txt"));
    return nlohmann::json::parse(in, nullptr, false);
  }

  void SetReady() const {
    namespace reg = platform::registry;
    auto key = reg::Key::CreateKey(reg::HKCU, Brand().RegistryServiceDiscoveryRoot() + "\\Services\\Update",
                                   reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue("Ready", "true"));
  }

  // The Maintain task, as the machine's SYSTEM task, running a stand-in.
  void RegisterMaintainTask(const std::string& program) const {
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, program);
    machine_.RunAs(alice_, true);
    RegisterTask("Maintain", "S-1-5-18", program, "-maintain");
  }
  // Alice's Update task, as the task manager makes it: the updater with "-update".
  void RegisterUpdateTask() const { RegisterTask(alice_ + "\\Update", alice_, Updater(), "-update"); }

  void RegisterTask(const std::string& name, const std::string& principal, const std::string& program,
                    const std::string& arguments) const {
    namespace ts = platform::taskscheduler;
    auto service = ts::Connect();
    ASSERT_TRUE(service) << service.error().Message();
    ts::TaskDefinition task;
    task.principal.user_id = principal;
    task.principal.logon_type = principal == "S-1-5-18" ? ts::kLogonServiceAccount : ts::kLogonInteractiveToken;
    task.action = ts::ExecAction{program, arguments, ""};
    auto registered = service->RegisterTask("\\" + Brand().DataFolderName() + "\\" + name, task);
    ASSERT_TRUE(registered) << registered.error().Message();
  }

  void AddVssService() const {
    const std::string image = InstallRoot() + "\\" + Brand().ShortName() + "VSS.exe";
    machine_.InstallProgram(ZARVO_FAKE_SERVICE, image);
    ASSERT_TRUE(platform::service::AddService(machine_.Root(), {Brand().WindowsVSSServiceName(), image, {}}));
  }
  [[nodiscard]] bool VssServiceRunning() const {
    auto services = platform::service::ListServices(machine_.Root());
    return services && std::any_of(services->begin(), services->end(), [](const auto& s) {
             return s.config.name == Brand().WindowsVSSServiceName() &&
                    s.status.current_state == platform::service::kServiceRunning;
           });
  }

 private:
  testing_support::ScratchMachine machine_;
  std::string alice_;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One command line and what it must give.
struct Row {
  std::string name;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> lines;   // in the log (or, with -stdout, the output), in this order
  std::vector<std::string> absent;  // in no log line
  std::string consent = "allow";
  bool elevated = false;
  std::function<void(const UpdaterMachine&)> setup = {};
  std::function<void(const UpdaterMachine&, const Ran&)> check = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class EntryCommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(EntryCommandLine, EndsWithItsExitCodeAndLogLines) {
  const Row& row = GetParam();
  const UpdaterMachine machine(row.consent);
  if (row.setup) row.setup(machine);
  const Ran ran = machine.Run(row.args, row.elevated);
  EXPECT_EQ(ran.code, row.code) << ran.output;
  const bool to_stdout = std::find(row.args.begin(), row.args.end(), "-stdout") != row.args.end();
  const auto lines = to_stdout ? Split(ran.output) : machine.LogLines();
  EXPECT_TRUE(InOrder(lines, row.lines));
  for (const auto& text : row.absent) EXPECT_EQ(machine.CountLines(text), 0u) << text;
  if (row.check) row.check(machine, ran);
}

// The output holds `texts`, and no log file was written.
std::function<void(const UpdaterMachine&, const Ran&)> OutputWithoutLog(std::vector<std::string> texts) {
  return [texts](const UpdaterMachine& machine, const Ran& ran) {
    for (const auto& text : texts) EXPECT_NE(ran.output.find(text), std::string::npos) << text << " in " << ran.output;
    EXPECT_FALSE(machine.HasLogFile());
  };
}

// apps.txt records alice's application with this WasActive.
std::function<void(const UpdaterMachine&, const Ran&)> PendingApp(bool was_active) {
  return [was_active](const UpdaterMachine& machine, const Ran&) {
    const auto apps = machine.PendingApps();
    ASSERT_TRUE(apps.is_array() && apps.size() == 1) << apps.dump();
    EXPECT_EQ(apps[0]["User"]["SID"], machine.Alice());
    EXPECT_EQ(apps[0]["WasActive"], was_active);
    EXPECT_EQ(apps[0]["Current"], false);
  };
}

// No updater run was started by the run under test.
void StartedNothing(const UpdaterMachine& machine, const Ran&) { EXPECT_EQ(machine.UpdaterLaunches().size(), 1u); }

const std::vector<std::string> kNoModeRan = {"ROOT", "Error exit code"};

INSTANTIATE_TEST_SUITE_P(
    Updater, EntryCommandLine,
    ::testing::Values(
        Row{"UndefinedFlag", {"-bogus", "-test"}, 2, {}, {}, "allow", false, {},
            OutputWithoutLog({"flag provided but not defined: -bogus\nUsage of ", "  -ui\n    \tShow the progressbar\n"})},
        Row{"ValueThatDoesNotParse", {"-attempts", "many", "-test"}, 2, {}, {}, "allow", false, {},
            OutputWithoutLog({"invalid value \"many\" for flag -attempts: parse error\nUsage of "})},
        Row{"Help", {"--help"}, 0, {}, {}, "allow", false, {}, OutputWithoutLog({"Usage of ", "  -uninstalloldclient\n"})},
        Row{"TestStopsAfterTheStartLine", {"-test", "-maintain"}, 0, {"Starting ZarvoUpdate version="}, kNoModeRan},
        Row{"StdoutLogsToStandardError", {"-stdout", "-test"}, 0, {"Starting ZarvoUpdate version="}, {}, "allow",
            false, {}, OutputWithoutLog({})},
        Row{"UndecodableUserIsLoggedAndTheRunGoesOn", {"-usr", "not base64!", "-test"}, 0,
            {"Starting ZarvoUpdate version="}, {}, "allow", false, {},
            [](const UpdaterMachine&, const Ran& ran) {
              EXPECT_NE(ran.output.find("Error decoding user string => illegal base64 data at input byte"),
                        std::string::npos)
                  << ran.output;
            }},
        Row{"TwoModesRunTheFirstInTableOrder", {"-remove-shellext", "-ensure-shellext"}, 0,
            {"ROOT", "ServiceDiscovery setup in", "Ensuring shellextension failed =>"},
            {"Removing shellextension failed", "Error exit code"}},
        Row{"EmptyProtocolUrlCountsAsAbsent", {"-zarvocloudproto=", "-restartexplorer"}, 0,
            {"Restaring explorer failed =>"}, {"ProtocolProxy Failed", "Error exit code"}},
        Row{"ProtocolForwardingFailureEndsWithZero", {"-zarvocloudproto", "zarvo://open"}, 0,
            {"ProtocolProxy Failed [zarvo://open] =>"}, {"Error exit code"}},
        Row{"FallbackAfterTheFourthAttemptStartsNothing", {"-attempts", "4"}, 4,
            {"Unknown command line argument, third attempt, exiting", "Error exit code:4"}, {}, "allow", false, {},
            StartedNothing},
        Row{"FallbackWhoseElevationIsDeclined", {}, 4,
            {"Unknown command line argument, running maintenance as admin as a fallback",
             "Running maintenance as admin failed =>", "Error exit code:4"},
            {}, "deny"},
        Row{"StartWithoutReadyRecoversThroughTheMaintainTask", {"-start"}, 0,
            {"Start application failed, starting install to recover =>", "Maintain started in"},
            {"Starting install failed", "Error exit code"}, "allow", true,
            [](const UpdaterMachine& m) { m.RegisterMaintainTask("C:\\Tools\\maintain.exe"); },
            [](const UpdaterMachine& m, const Ran& ran) {
              PendingApp(true)(m, ran);
              EXPECT_TRUE(testing_support::WaitFor(
                  [&] { return !testing_support::Calls(m.Machine(), "C:\\Tools\\maintain.exe").empty(); }, 10s));
            }},
        Row{"StartRecoveryWithoutTheMaintainTask", {"-start"}, 1,
            {"Start application failed, starting install to recover =>", "Task not found:",
             "Starting install failed, trying again =>", "Starting install as admin also failed, exiting =>",
             "Error exit code:1"},
            {}, "deny", false, {}, PendingApp(true)},
        Row{"FailedLaunchRecordsAnInactiveApplication", {"-launch"}, 1,
            {"Launch application failed, starting install to recover =>", "Error exit code:1"}, {}, "deny", false,
            [](const UpdaterMachine& m) {
              stdfs::remove(m.Machine().Host(UpdaterMachine::InstallRoot() + "\\Molvest.exe"));
            },
            PendingApp(false)},
        Row{"LaunchStartsTheApplication", {"-launch"}, 0, {"Launched application"}, {"Error exit code"}},
        Row{"StartWhenReadyStartsTheApplication", {"-start"}, 0, {"Started application"}, {"recover"}, "allow", false,
            [](const UpdaterMachine& m) { m.SetReady(); }},
        Row{"UninstallEndsWithZero", {"-uninstall"}, 0, {"Uninstall complete!"}, {"Error exit code"}},
        Row{"UninstallOldClientWithNothingToUninstall", {"-uninstalloldclient"}, 0, {"ROOT"}, {"Error exit code"}},
        Row{"StartVssServiceWithoutTheServiceIsFatal", {"-startvssservice"}, 1,
            {"vss:api: could not detect " + Brand().WindowsVSSServiceName() + ": ", "IsServiceRunning: "},
            {"Error exit code"}}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST(UpdaterEntry, StartLineNamesVersionChannelCommandLineAndAccount) {
  const UpdaterMachine machine;
  ASSERT_EQ(machine.Run({"-test", "-ui"}).code, 0);
  const auto lines = machine.LogLines();
  ASSERT_FALSE(lines.empty());
  const std::string expected =
      "Starting ZarvoUpdate version=" + std::string(buildinfo::kVersion) + " channel=" + buildinfo::kTavrilonName +
      "-" + buildinfo::kChannel + " group=" + Brand().CustomerGroupCode() + " commandline=[" + UpdaterMachine::Updater() +
      " -test -ui] as " + machine.Alice() + "(DESKTOP-SIM\\alice)/";
  EXPECT_TRUE(InOrder(lines, {expected})) << expected;
  const auto start = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Starting") != l.npos; });
  ASSERT_NE(start, lines.end());
  EXPECT_TRUE(start->ends_with("-513 (windows:amd64)")) << *start;
  EXPECT_TRUE(start->starts_with("pid:")) << *start;
  EXPECT_TRUE(stdfs::exists(machine.Machine().Host(UpdaterMachine::DataFolder() + "\\update." + machine.Alice() +
                                                   ".log")));
}

TEST(UpdaterEntry, StartVssServiceStartsAStoppedServiceThenFindsItRunning) {
  const UpdaterMachine machine;
  machine.AddVssService();
  const Ran first = machine.Run({"-startvssservice"}, true);
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_EQ(machine.CountLines("vss:api: started " + Brand().WindowsVSSServiceName()), 1u);
  ASSERT_TRUE(testing_support::WaitFor([&] { return machine.VssServiceRunning(); }, 10s));

  const Ran second = machine.Run({"-startvssservice"}, true);
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_EQ(machine.CountLines("vss:api: already running"), 1u);
}

TEST(UpdaterEntry, FallbackStartsAnElevatedMaintenanceWithTheNextCount) {
  const UpdaterMachine machine;
  const Ran ran = machine.Run({"-ui"}, false, false);
  EXPECT_EQ(ran.code, 0) << ran.output;
  machine.WaitForChainEnd("Third attempt, exiting without restart");
  const auto runs = machine.UpdaterLaunches();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[1]["sid"], machine.Alice());
  EXPECT_EQ(runs[1]["elevated"], true);
  const auto args = runs[1]["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 6u) << runs[1].dump();
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-maintain", "-attempts", "1", "-ui", "-usr"}));
  EXPECT_TRUE(InOrder(machine.LogLines(), {"Unknown command line argument, running maintenance as admin as a fallback",
                                          "Run as admin success"}));
}

// The Update task exists, but it can pass no count: a re-run through it
// would start again at 0 and never stop.
TEST(UpdaterEntry, FailingMaintenanceRunsFiveTimesThenStops) {
  const UpdaterMachine machine;
  machine.RegisterUpdateTask();
  const Ran ran = machine.Run({"-maintain"}, false, false);
  EXPECT_EQ(ran.code, 0) << "the first run started its re-run: " << ran.output;
  machine.WaitForChainEnd("Third attempt, exiting without restart");

  const auto runs = machine.UpdaterLaunches();
  ASSERT_EQ(runs.size(), 5u) << ::testing::PrintToString(machine.LogLines());
  EXPECT_EQ(runs[0]["args"], nlohmann::json({"-maintain"}));
  for (int count = 1; count <= 4; ++count) {
    const auto args = runs[count]["args"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), 5u) << runs[count].dump();
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-maintain", "-attempts", std::to_string(count), "-usr"}));
    EXPECT_EQ(runs[count]["sid"], machine.Alice());
    EXPECT_EQ(runs[count]["elevated"], false);
  }
  EXPECT_EQ(machine.CountLines("Maintenance failed =>"), 5u);
  EXPECT_EQ(machine.CountLines("Third attempt, exiting without restart"), 1u);
  EXPECT_EQ(machine.CountLines("Error exit code:1"), 1u);
  EXPECT_TRUE(InOrder(machine.LogLines(), {"-attempts 4", "Maintenance failed =>", "Third attempt, exiting without restart",
                                          "Error exit code:1"}));
}

}  // namespace
