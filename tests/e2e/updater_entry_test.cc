// The real ZarvoUpdate on a simulated machine: its command lines, their exit
// codes and log lines, and the runs it starts itself (the elevated fallback,
// the recovery of a failed start, the install's elevated maintenance, the
// re-runs of a failing maintenance), and what its runs report to the
// crash-report service. Nothing listens at the built-in release server's
// address, so every maintenance run fails at its first step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/http_sink/http_sink.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/oldclient.h"
#include "simcontrol/security.h"
#include "simcontrol/service.h"
#include "testing/crash_reports.h"
#include "testing/in_order.h"
#include "testing/records.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace winreg = platform::registry;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::CrashReport;
using testing_support::CrashReports;
using testing_support::InOrder;
using testing_support::StartCrashSink;
using testing_support::UpdaterMachine;
using testing_support::UpdaterRun;

// Expected names are asked of the current brand instead of being written out, so the tests follow
// the brand they are built for.
const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

// The brand's key below HKLM or HKCU holding `key` of the updater's layout.
std::string BrandKey(std::string_view key) { return Brand().RegistryServiceDiscoveryRoot() + "\\" + std::string(key); }

// The string value `name` of `hive`\`path`; empty when it cannot be read.
std::string ReadString(winreg::Root hive, const std::string& path, std::string_view name) {
  // A missing key and a missing value both give an empty string, as does a value that is itself
  // empty. A test that expects "" therefore cannot tell these cases apart.
  auto key = winreg::Key::OpenKey(hive, path, winreg::KEY_READ);
  if (!key) return "";
  auto value = key->GetStringValue(name);
  return value ? *value : "";
}

// Writes the string value `name` of HKCU\`path` as the test's account.
void WriteString(const std::string& path, std::string_view name, std::string_view text) {
  // Creating the key also opens one that exists already, so callers need not care whether the path
  // is there. The assertions leave just this helper: after a failure the caller goes on, with the
  // test marked as failed.
  auto key = winreg::Key::CreateKey(winreg::HKCU, path, winreg::KEY_ALL_ACCESS);
  ASSERT_TRUE(key) << key.error().Message();
  ASSERT_TRUE(key->first.SetStringValue(name, text));
}

// The machine is not used; the parameter is there so that the function fits Row::setup. The value
// goes through the registry layer to HKCU of the account the test is running as.
void SetReady(const UpdaterMachine&) {
  WriteString(BrandKey(reg::layout::kUpdateKey), std::string(reg::layout::kReadyValue), reg::layout::kReadyTrue);
}

// The Maintain task, as the machine's SYSTEM task, running a stand-in.
void RegisterMaintainTask(const UpdaterMachine& m, const std::string& program) {
  m.Machine().InstallProgram(ZARVO_FAKE_PROCESS, program);
  m.Machine().RunAs(m.AliceSid(), true);
  m.RegisterTask("Maintain", platform::machine::kSystemSid, program, "-maintain");
}

void AddVssService(const UpdaterMachine& m) {
  // The image lies in the updater's root folder and is named after the short name, for example
  // ZarvoVSS.exe for the short name Zarvo. The service is registered but not started here;
  // starting it is left to the run under test.
  const std::string image = m.Paths().root + "\\" + Brand().ShortName() + "VSS.exe";
  m.Machine().InstallProgram(ZARVO_FAKE_SERVICE, image);
  ASSERT_TRUE(platform::service::AddService(m.Machine().Root(), {Brand().WindowsVSSServiceName(), image, {}}));
}

bool VssServiceRunning(const UpdaterMachine& m) {
  // A list that cannot be read counts as "not running", so a caller that polls this simply tries
  // again until its time is up.
  auto services = platform::service::ListServices(m.Machine().Root());
  return services && std::any_of(services->begin(), services->end(), [](const auto& s) {
           return s.config.name == Brand().WindowsVSSServiceName() &&
                  s.status.current_state == platform::service::kServiceRunning;
         });
}

// Line ends are dropped, and a line end at the very end adds no empty line: "a\nb\n" gives two
// lines, as does "a\nb". Empty text gives none.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A second download of the updater, run from alice's Downloads folder under
// the name a browser gives it: the program it starts again is
// <folder>\<WindowsUpdaterName>, which is not there.
std::string DownloadedCopy() {
  std::string name = Brand().WindowsUpdaterName();
  // The suffix goes in before the last dot, so ZarvoUpdate.exe becomes ZarvoUpdate (1).exe. The
  // name must differ from WindowsUpdaterName, otherwise the updater would find itself when it
  // starts the program again and the start would not fail.
  name.insert(name.rfind('.'), " (1)");
  return "C:\\Users\\alice\\Downloads\\" + name;
}

void InstallDownloadedCopy(const UpdaterMachine& m) { m.InstallUpdaterCopy(DownloadedCopy()); }

// The brand's older client, installed for alice, its uninstaller ending with
// `uninstaller_exit`.
std::function<void(const UpdaterMachine&)> InstallOldClient(int uninstaller_exit) {
  // The exit code is captured by value because the function is kept in a row and called long after
  // InstallOldClient has returned.
  return [uninstaller_exit](const UpdaterMachine& m) {
    const auto old = Brand().OldAppConfig();
    // Guards the dereferences below. It ends just this setup function, so the row's command line
    // still runs after a failure here.
    ASSERT_TRUE(old);
    platform::oldclient::OldClientOptions options{
        .names = {old->OldAppBundleDisplayName(), old->OldAppRegistryRoot(), old->OldAppRegistryFolderName(),
                  old->OldAppDataFolderName(), old->OldWindowsShortcutFolderName()},
        .client_program = ZARVO_FAKE_OLD_CLIENT,
        .uninstaller_program = ZARVO_FAKE_OLD_UNINSTALLER,
        .users = {"alice"},
        .uninstaller_exit_code = uninstaller_exit};
    auto installed = platform::oldclient::InstallOldClient(m.Machine().Root(), options);
    ASSERT_TRUE(installed) << installed.error().Message();
  };
}

// Who runs the command line.
enum class As { kAlice, kAliceElevated };

// In a row's arguments, stands for alice's SID.
constexpr const char* kAliceSidArg = "<alice's SID>";

using Check = std::function<void(const UpdaterMachine&, const UpdaterRun&)>;

// One command line and what it must give.
struct Row {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold nothing
  // but letters, digits and underscores.
  std::string name;
  // The arguments after the program's name. An element equal to kAliceSidArg is replaced before
  // the run, since the SID is not known until the row's machine exists.
  std::vector<std::string> args;
  int code;
  std::vector<std::string> lines;   // in the log (or, with -stdout, the output), in this order
  // Looked up in the log even when the run has -stdout, unlike `lines`, which are then sought in
  // the output.
  std::vector<std::string> absent;  // in no log line
  // The answer the machine gives when a run asks for elevation. With "deny" the elevated start
  // fails, which leads to the fallbacks and error exits.
  std::string consent = "allow";
  As as = As::kAlice;
  std::string program = "";  // the copy of the updater that runs (default: the installed one)
  // The run starts runs that go on: its output is not collected (they
  // inherit it), and they are ended after the checks.
  bool starts_runs = false;
  // Called once the machine exists and before the run starts; may be empty.
  std::function<void(const UpdaterMachine&)> setup = {};
  // Called after the exit code and the log have been compared, while runs started by the updater
  // may still be going. It must not expect those runs to have finished.
  Check check = {};
};

// gtest finds this by argument-dependent lookup and prints the row's name in its messages; without
// it gtest would print the bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class EntryCommandLine : public ::testing::TestWithParam<Row> {};

// Takes one row through its whole course: make a fresh machine, prepare it, run the command line,
// then compare exit code, log lines, forbidden texts and the row's own check. As each row has its
// own machine, no row depends on what another left behind.
TEST_P(EntryCommandLine, EndsWithItsExitCodeAndLogLines) {
  const Row& row = GetParam();
  const UpdaterMachine machine(row.consent);
  if (row.setup) row.setup(machine);
  std::vector<std::string> args = row.args;
  // Replaces whole arguments, not parts of them. The copy is needed because the parameter is const
  // and shared with gtest.
  std::replace(args.begin(), args.end(), std::string(kAliceSidArg), machine.AliceSid());
  const auto who = machine.Alice(row.as == As::kAliceElevated);
  // The last argument says whether to collect the output. A run that starts others passes its
  // output handle on to them, so collecting it would mean waiting for those runs too.
  const UpdaterRun ran = row.program.empty() ? machine.Run(who, args, !row.starts_runs)
                                             : machine.RunProgram(row.program, who, args, !row.starts_runs);
  EXPECT_EQ(ran.code, row.code) << ran.output;
  // With -stdout the start line and the rest go to the collected output, so the expected lines are
  // sought there and not in the log.
  const bool to_stdout = std::find(row.args.begin(), row.args.end(), "-stdout") != row.args.end();
  const auto lines = to_stdout ? Split(ran.output) : machine.LogLines();
  EXPECT_TRUE(InOrder(lines, row.lines));
  for (const auto& text : row.absent) EXPECT_EQ(machine.CountLines(text), 0u) << text;
  if (row.check) row.check(machine, ran);
  // Reached even when a fatal assertion in the row's check has failed, because such an assertion
  // returns from the check alone. Runs that are still going would otherwise outlast the test.
  machine.EndRuns();
}

// The output holds `texts`, and no log file was written.
Check OutputWithoutLog(std::vector<std::string> texts) {
  // The texts are held by value, since the check is called after this function has returned. An
  // empty list leaves just the test that no log was written.
  return [texts](const UpdaterMachine& machine, const UpdaterRun& ran) {
    for (const auto& text : texts) EXPECT_NE(ran.output.find(text), std::string::npos) << text << " in " << ran.output;
    EXPECT_TRUE(machine.LogLines().empty());
  };
}

// apps.txt records alice's application with these flags.
Check PendingApp(bool was_active, bool current) {
  return [was_active, current](const UpdaterMachine& machine, const UpdaterRun&) {
    const auto apps = machine.PendingApps();
    // Exactly one record is expected, so an application recorded twice fails as well. The
    // assertion also protects the index used in the lines below.
    ASSERT_TRUE(apps.is_array() && apps.size() == 1) << apps.dump();
    EXPECT_EQ(apps[0]["User"]["SID"], machine.AliceSid());
    EXPECT_EQ(apps[0]["WasActive"], was_active);
    EXPECT_EQ(apps[0]["Current"], current);
  };
}

// No updater run was started by the run under test, and no application was
// recorded as pending.
void StartedNothing(const UpdaterMachine& machine, const UpdaterRun&) {
  // The run under test is itself among the launches, so one launch means that it started no other.
  EXPECT_EQ(machine.UpdaterLaunches().size(), 1u);
  EXPECT_FALSE(stdfs::exists(machine.Machine().Host(UpdaterMachine::ProgramData() + "\\apps.txt")));
}

// The run under test started the updater once more: as alice, `elevated` or
// not, with exactly `args`.
Check StartedUpdater(bool elevated, std::vector<std::string> args) {
  return [elevated, args](const UpdaterMachine& machine, const UpdaterRun&) {
    const auto runs = machine.UpdaterLaunches();
    // The first launch is the run under test and the second is the one it started. More are
    // allowed, because the started run may already have started a re-run of its own by the time
    // the list is read.
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[1]["sid"], machine.AliceSid());
    EXPECT_EQ(runs[1]["elevated"], elevated);
    // Compares the whole argument list, so an extra, missing or reordered argument fails.
    EXPECT_EQ(runs[1]["args"], nlohmann::json(args));
  };
}

// Every check in turn.
Check All(std::vector<Check> checks) {
  // A fatal assertion ends just the check it stands in; the checks after it still run and can
  // report more.
  return [checks](const UpdaterMachine& machine, const UpdaterRun& ran) {
    for (const auto& check : checks) check(machine, ran);
  };
}

// The brand's ProgramData folder as an elevated run leaves it: Administrators
// own it; users read it, may add files and folders and own what they add.
void MakeProgramData(const UpdaterMachine& m) {
  // The folder has to exist before a descriptor can be put on it. When it is there already,
  // creating it changes nothing and the descriptor is simply set again.
  stdfs::create_directories(m.Machine().Host(UpdaterMachine::ProgramData()));
  // The P flag cuts off what the parent folder would pass down. The CREATOR OWNER entry is
  // inherit-only: it gives nothing on this folder, but full access to whoever creates something
  // inside it. The last entry for users is passed on to subfolders and not to files, so it lets
  // them add things without letting them write to files that others made.
  ASSERT_TRUE(platform::security::SetFileSecurity(
      m.Machine().Root(), UpdaterMachine::ProgramData(),
      "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)"));
}

// What bob, a standard user, puts where the updater looks for a marker.
enum class Plant { kFile, kLinkToSystemsFile, kFolder };

// A file of SYSTEM's that bob may read but not change.
constexpr const char* kSystemsFile = "C:\\Windows\\win.ini";

// Bob plants `what` at `path` in the brand's ProgramData folder, through the
// layer as his own account (the folders on the way made by him when
// missing); the test then goes on as alice.
std::function<void(const UpdaterMachine&)> PlantAsBob(std::string path, Plant what) {
  return [path, what](const UpdaterMachine& m) {
    // Comes before the switch to bob. If the folder were missing at that point, the MkdirAll below
    // would create it as bob's own, and the plant would no longer sit in a folder that
    // Administrators own.
    MakeProgramData(m);
    // Written for each kind of plant, although just the link points at it.
    m.Machine().WriteFile(kSystemsFile, "[windows]");
    m.Machine().RunAs(m.BobSid(), false);
    // For the self-update marker this is the ProgramData folder, which exists by now. For an
    // autostart marker it is the users folder below it, which is then created by bob and so
    // belongs to him.
    const std::string folder = path.substr(0, path.rfind('\\'));
    // The checks from here on are not fatal, so that the switch back to alice at the end is
    // reached even when planting fails.
    EXPECT_TRUE(platform::fs::MkdirAll(folder)) << folder;
    switch (what) {
      case Plant::kFile: {
        // The operands are evaluated from left to right: nothing is written unless the file
        // opened, and it is closed only after a good write.
        auto file = platform::fs::OpenFile(path, platform::fs::kWrite | platform::fs::kCreate);
        EXPECT_TRUE(file && file->Write("self") && file->Close()) << path;
        break;
      }
      case Plant::kLinkToSystemsFile:
        // The link itself is bob's while its target is SYSTEM's, so looking at the owner through
        // the link would give a different answer from looking at the link.
        EXPECT_TRUE(platform::fs::CreateSymbolicLink(path, kSystemsFile)) << path;
        break;
      case Plant::kFolder:
        EXPECT_TRUE(platform::fs::Mkdir(path)) << path;
        break;
    }
    // Back to alice without elevation, so that registry reads and writes made after the plant use
    // her hive and not bob's.
    m.Machine().RunAs(m.AliceSid(), false);
  };
}

// Texts that must be missing when a run stops at -test: such a run neither gets as far as the ROOT
// line nor ends with a failing exit code.
const std::vector<std::string> kNoModeRan = {"ROOT", "Error exit code"};
const std::string kUpdateKey = BrandKey(reg::layout::kUpdateKey);

std::string SelfUpdateMarker() { return UpdaterMachine::ProgramData() + "\\selfupdate.txt"; }
// One marker for each user, named after the account: alice's is users\alice.autostart in the
// brand's ProgramData folder.
std::string AutostartMarker(const std::string& user) {
  return UpdaterMachine::ProgramData() + "\\users\\" + user + ".autostart";
}

// The rows go through parsing errors and -test, then the single modes, then the fallback, recovery
// and uninstall paths. Designated initialisers must keep the order of Row's fields, so a new field
// has to be named in its declared place. Many rows list failure texts under `absent`, because a
// zero exit code alone does not show that a mode succeeded: a failed protocol forwarding also ends
// with 0.
INSTANTIATE_TEST_SUITE_P(
    Updater, EntryCommandLine,
    ::testing::Values(
        Row{.name = "UndefinedFlag",
            .args = {"-bogus", "-test"},
            .code = 2,
            .check = OutputWithoutLog({"flag provided but not defined: -bogus\nUsage of ",
                                       "  -ui\n    \tShow the progressbar\n"})},
        Row{.name = "ValueThatDoesNotParse",
            .args = {"-attempts", "many", "-test"},
            .code = 2,
            .check = OutputWithoutLog({"invalid value \"many\" for flag -attempts: parse error\nUsage of "})},
        Row{.name = "Help",
            .args = {"--help"},
            .code = 0,
            .check = OutputWithoutLog({"Usage of ", "  -uninstalloldclient\n"})},
        Row{.name = "TestStopsAfterTheStartLine",
            .args = {"-test", "-maintain"},
            .code = 0,
            .lines = {"Starting ZarvoUpdate version="},
            .absent = kNoModeRan},
        // An administrator's run records the build's channel as the current
        // and the desired one.
        Row{.name = "TestWritesTheChannelValuesWhenElevated",
            .args = {"-test"},
            .code = 0,
            .lines = {"Starting ZarvoUpdate version="},
            .absent = {"error announcing", "ROOT"},
            .as = As::kAliceElevated,
            .check =
                [](const UpdaterMachine&, const UpdaterRun&) {
                  // Both values are read from HKLM, where the elevated run can write. The row
                  // below makes the same run without elevation and finds CurrentChannel empty.
                  EXPECT_EQ(ReadString(winreg::HKLM, kUpdateKey, "CurrentChannel"), buildinfo::kChannel);
                  EXPECT_EQ(ReadString(winreg::HKLM, kUpdateKey, "DesiredChannel"), buildinfo::kChannel);
                }},
        Row{.name = "TestWithoutAdministratorRightsLogsTheFailedChannelWrites",
            .args = {"-test"},
            .code = 0,
            .lines = {"error announcing current channel:", "error announcing desired channel:",
                      "Starting ZarvoUpdate version=" + std::string(buildinfo::kVersion) +
                          " channel=" + buildinfo::kTavrilonName + "-" + buildinfo::kChannel + " "},
            .absent = {"ROOT"},
            .check = [](const UpdaterMachine&,
                        const UpdaterRun&) { EXPECT_EQ(ReadString(winreg::HKLM, kUpdateKey, "CurrentChannel"), ""); }},
        Row{.name = "StdoutLogsToStandardError",
            .args = {"-stdout", "-test"},
            .code = 0,
            .lines = {"Starting ZarvoUpdate version="},
            .check = OutputWithoutLog({})},
        Row{.name = "UndecodableUserIsLoggedAndTheRunGoesOn",
            .args = {"-usr", "not base64!", "-test"},
            .code = 0,
            .lines = {"Starting ZarvoUpdate version="},
            .check =
                [](const UpdaterMachine&, const UpdaterRun& ran) {
                  // The complaint is sought in the collected output, not in the log, while the
                  // start line expected above shows that the log was still opened and the run went
                  // on to its normal end.
                  EXPECT_NE(ran.output.find("Error decoding user string => illegal base64 data at input byte"),
                            std::string::npos)
                      << ran.output;
                }},
        Row{.name = "TwoModesRunTheFirstInTableOrder",
            .args = {"-remove-shellext", "-ensure-shellext"},
            .code = 0,
            .lines = {"ROOT", "ServiceDiscovery setup in", "Ensuring shellextension failed =>"},
            .absent = {"Removing shellextension failed", "Error exit code"}},
        Row{.name = "EmptyProtocolUrlCountsAsAbsent",
            .args = {"-zarvocloudproto=", "-restartexplorer"},
            .code = 0,
            .lines = {"Restaring explorer failed =>"},
            .absent = {"ProtocolProxy Failed", "Error exit code"}},
        Row{.name = "ProtocolForwardingFailureEndsWithZero",
            .args = {"-zarvocloudproto", "zarvo://open"},
            .code = 0,
            .lines = {"ProtocolProxy Failed [zarvo://open] =>"},
            .absent = {"Error exit code"}},
        // The application starts itself at logon through its own entry.
        Row{.name = "AutostartWithTheApplicationsRunEntryStartsNothing",
            .args = {"-autostart"},
            .code = 0,
            .absent = {"Running autostart failed", "Error exit code"},
            .setup =
                [](const UpdaterMachine&) {
                  // The entry is named after the data folder. Its program is not installed by this
                  // row, so it is the presence of the entry that counts and not what it points at.
                  WriteString(std::string(reg::layout::kRunKey), Brand().DataFolderName(), "C:\\x.exe");
                },
            .check = StartedNothing},
        Row{.name = "AutostartWhoseMaintenanceCannotBeStartedFails",
            .args = {"-autostart"},
            .code = 1,
            .lines = {"Attempting to run as current user:", "Unable to run as current user",
                      "Running autostart failed =>", "Error exit code:1"},
            .program = DownloadedCopy(),
            .setup = InstallDownloadedCopy,
            .check = PendingApp(false, true)},
        Row{.name = "AutostartRecordsTheApplicationAndStartsMaintenanceAsTheUser",
            .args = {"-autostart"},
            .code = 0,
            .lines = {"ROOT", "Attempting to run as current user:", "Run as current user success"},
            .absent = {"Running autostart failed", "Error exit code"},
            .starts_runs = true,
            .check = All({PendingApp(false, true), StartedUpdater(false, {"-maintain"})})},
        // Another user's import marker does not override alice's own choice
        // (her Run entry: the application starts itself).
        Row{.name = "AutostartIgnoresAnImportMarkerAnotherUserPlanted",
            .args = {"-autostart"},
            .code = 0,
            .lines = {"Ignoring autostart marker"},
            .absent = {"Running autostart failed", "Error exit code"},
            .setup =
                [](const UpdaterMachine& m) {
                  // Without the marker this Run entry makes -autostart start nothing. A marker
                  // that was believed would force a start, so the StartedNothing check tells an
                  // ignored marker from an accepted one.
                  WriteString(std::string(reg::layout::kRunKey), Brand().DataFolderName(), "C:\\x.exe");
                  // PlantAsBob returns a setup function, which is called at once. It ends as alice
                  // again, the account that the Run entry above was written for.
                  PlantAsBob(AutostartMarker("alice"), Plant::kFile)(m);
                },
            .check = StartedNothing},
        Row{.name = "AutostartIgnoresAnImportMarkerThatIsALinkToSystemsFile",
            .args = {"-autostart"},
            .code = 0,
            .lines = {"Ignoring autostart marker"},
            .absent = {"Running autostart failed", "Error exit code"},
            .setup =
                [](const UpdaterMachine& m) {
                  // Same Run entry as in the row above, so that once more only an accepted marker
                  // could lead to a start.
                  WriteString(std::string(reg::layout::kRunKey), Brand().DataFolderName(), "C:\\x.exe");
                  // Here the marker's target belongs to SYSTEM although bob made the link, so a
                  // look at the target's owner alone would not show who put the marker there.
                  PlantAsBob(AutostartMarker("alice"), Plant::kLinkToSystemsFile)(m);
                },
            .check = StartedNothing},
        // The marker as the migration from the older client leaves it forces
        // the start with the window, whatever alice's Run entry says.
        Row{.name = "AutostartAfterTheImportStartsTheApplicationWithItsWindow",
            .args = {"-autostart"},
            .code = 0,
            .lines = {"ROOT", "Attempting to run as current user:", "Run as current user success"},
            .absent = {"Ignoring autostart marker", "Running autostart failed", "Error exit code"},
            .starts_runs = true,
            .setup =
                [](const UpdaterMachine& m) {
                  // The same entry that stops the start in the rows above; the different outcome
                  // here comes from the marker alone.
                  WriteString(std::string(reg::layout::kRunKey), Brand().DataFolderName(), "C:\\x.exe");
                  // Sets up the parent first, because the users folder and its own descriptor come
                  // below it.
                  MakeProgramData(m);
                  const std::string users = UpdaterMachine::ProgramData() + "\\users";
                  stdfs::create_directories(m.Machine().Host(users));
                  // The P flag drops the rights the folder got from its parent, among them the one
                  // that lets users add files. From here on just Administrators and SYSTEM can put
                  // a marker into it, in contrast to a users folder that bob created himself.
                  ASSERT_TRUE(platform::security::SetFileSecurity(m.Machine().Root(), users,
                                                                  "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
                  // The marker is empty: it is its presence and its security that count, not its
                  // content. With it the application is recorded with WasActive true, while the
                  // plain -autostart row above records false.
                  m.Machine().WriteFile(AutostartMarker("alice"), "");
                  // The folder grants alice nothing, so the marker needs an entry of its own for
                  // her. The descriptor comes after the write because it is set on an existing
                  // file, and Administrators stay the owner.
                  ASSERT_TRUE(platform::security::SetFileSecurity(
                      m.Machine().Root(), AutostartMarker("alice"),
                      "O:BAD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;" + m.AliceSid() + ")"));
                },
            .check = All({PendingApp(true, true), StartedUpdater(false, {"-maintain"})})},
        // A finished self-update asks for the install: nothing is left to do.
        Row{.name = "InstallAfterASelfUpdateDeletesTheMarkerAndStartsNothing",
            .args = {"-install"},
            .code = 0,
            .absent = {"Running install as admin failed", "Error exit code"},
            .setup =
                [](const UpdaterMachine& m) {
                  // As the self-update leaves it: SYSTEM's, and users may delete it.
                  m.Machine().WriteFile(SelfUpdateMarker(), "x");
                  // Set after the write, since it goes on an existing file. Full access for users
                  // includes the right to delete, which alice's run without elevation needs. The
                  // owner SYSTEM sets this marker apart from those that bob plants in the rows
                  // below.
                  ASSERT_TRUE(platform::security::SetFileSecurity(m.Machine().Root(), SelfUpdateMarker(),
                                                                  "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"));
                },
            .check =
                All({StartedNothing,
                     [](const UpdaterMachine& m,
                        const UpdaterRun&) { EXPECT_FALSE(stdfs::exists(m.Machine().Host(SelfUpdateMarker()))); }})},
        // What a standard user plants as the marker is no self-update: the
        // install goes on as without one.
        Row{.name = "InstallIgnoresASelfUpdateMarkerThatIsAStandardUsersFile",
            .args = {"-install"},
            .code = 0,
            .lines = {"Ignoring self-update marker", "Attempting to run as admin:", "Run as admin success"},
            .absent = {"Running install as admin failed", "Error exit code"},
            .starts_runs = true,
            .setup = PlantAsBob(SelfUpdateMarker(), Plant::kFile),
            .check = All({PendingApp(true, true), StartedUpdater(true, {"-maintain", "-ui"})})},
        Row{.name = "InstallIgnoresASelfUpdateMarkerThatIsALinkToSystemsFile",
            .args = {"-install"},
            .code = 0,
            .lines = {"Ignoring self-update marker", "Attempting to run as admin:", "Run as admin success"},
            .absent = {"Running install as admin failed", "Error exit code"},
            .starts_runs = true,
            .setup = PlantAsBob(SelfUpdateMarker(), Plant::kLinkToSystemsFile),
            .check = All({PendingApp(true, true), StartedUpdater(true, {"-maintain", "-ui"})})},
        Row{.name = "InstallIgnoresASelfUpdateMarkerThatIsAFolder",
            .args = {"-install"},
            .code = 0,
            .lines = {"Ignoring self-update marker", "Attempting to run as admin:", "Run as admin success"},
            .absent = {"Running install as admin failed", "Error exit code"},
            .starts_runs = true,
            .setup = PlantAsBob(SelfUpdateMarker(), Plant::kFolder),
            .check = All({PendingApp(true, true), StartedUpdater(true, {"-maintain", "-ui"})})},
        Row{.name = "InstallAfterFourAttemptsFailsAndStartsNothing",
            .args = {"-install", "-attempts", "4"},
            .code = 1,
            .lines = {"Running install as admin failed => Too many failed attempts to install", "Error exit code:1"},
            .check = StartedNothing},
        Row{.name = "MaintainWithInstallRunsInstall",
            .args = {"-maintain", "-install", "-attempts", "4"},
            .code = 1,
            .lines = {"Running install as admin failed => Too many failed attempts to install", "Error exit code:1"},
            .absent = {"Maintenance"},
            .check = StartedNothing},
        // The elevated maintenance installs and starts the user's application.
        Row{.name = "InstallAsAUserStartsAnElevatedMaintenanceWithTheWindow",
            .args = {"-install"},
            .code = 0,
            .lines = {"ROOT", "Attempting to run as admin:", "Run as admin success with ShellExecute fallback"},
            .absent = {"Running install as admin failed", "Error exit code"},
            .starts_runs = true,
            .check = All({PendingApp(true, true), StartedUpdater(true, {"-maintain", "-ui"})})},
        Row{.name = "InstallWhoseElevationIsDeclinedRunsTheMaintenanceAsTheUser",
            .args = {"-install"},
            .code = 0,
            .lines = {"Fallback ShellExecute runas failed:", "Attempting to run as current user:",
                      "Run as current user success"},
            .absent = {"Running install as admin failed", "Error exit code"},
            .consent = "deny",
            .starts_runs = true,
            .check = All({PendingApp(true, true), StartedUpdater(false, {"-maintain", "-ui"})})},
        Row{.name = "FallbackAfterTheFourthAttemptStartsNothing",
            .args = {"-attempts", "4"},
            .code = 4,
            .lines = {"Unknown command line argument, third attempt, exiting", "Error exit code:4"},
            .check = StartedNothing},
        Row{.name = "FallbackWhoseElevationIsDeclined",
            .args = {},
            .code = 4,
            .lines = {"Unknown command line argument, running maintenance as admin as a fallback",
                      "Running maintenance as admin failed =>", "Error exit code:4"},
            .consent = "deny"},
        Row{.name = "StartWithoutReadyRecoversThroughTheMaintainTask",
            .args = {"-start"},
            .code = 0,
            .lines = {"Start application failed, starting install to recover =>", "Maintain started in"},
            .absent = {"Starting install failed", "Error exit code"},
            .as = As::kAliceElevated,
            .setup = [](const UpdaterMachine& m) { RegisterMaintainTask(m, "C:\\Tools\\maintain.exe"); },
            .check =
                [](const UpdaterMachine& m, const UpdaterRun& ran) {
                  // A failed -start records the application as active but not current. The failed
                  // -launch row further down differs in the first flag: it records the application
                  // as inactive.
                  PendingApp(true, false)(m, ran);
                  EXPECT_TRUE(testing_support::WaitFor(
                      [&] { return !testing_support::Calls(m.Machine(), "C:\\Tools\\maintain.exe").empty(); }, 10s));
                }},
        Row{.name = "StartRecoveryWithoutTheMaintainTask",
            .args = {"-start"},
            .code = 1,
            .lines = {"Start application failed, starting install to recover =>",
                      "Task not found:", "Starting install failed, trying again =>",
                      "Starting install as admin also failed, exiting =>", "Error exit code:1"},
            .consent = "deny",
            .check = PendingApp(true, false)},
        Row{.name = "FailedLaunchRecordsAnInactiveApplication",
            .args = {"-launch"},
            .code = 1,
            .lines = {"Launch application failed, starting install to recover =>", "Error exit code:1"},
            .consent = "deny",
            .setup = [](const UpdaterMachine& m) { stdfs::remove(m.Machine().Host(m.Paths().molvest)); },
            .check = PendingApp(false, false)},
        Row{.name = "LaunchStartsTheApplication",
            .args = {"-launch"},
            .code = 0,
            .lines = {"Launched application"},
            .absent = {"Error exit code"}},
        Row{.name = "StartWhenReadyStartsTheApplication",
            .args = {"-start"},
            .code = 0,
            .lines = {"Started application"},
            .absent = {"recover"},
            .setup = SetReady},
        Row{.name = "UninstallEndsWithZero",
            .args = {"-uninstall"},
            .code = 0,
            .lines = {"Uninstall complete!"},
            .absent = {"Error exit code"}},
        // The next count cannot travel through the Update task: the re-run
        // is started directly, and that start fails.
        Row{.name = "FailedMaintenanceWhoseRerunCannotBeStartedEndsWithOne",
            .args = {"-maintain"},
            .code = 1,
            .lines = {"Maintenance failed =>", "Attempting to run as current user:", "Unable to run as current user",
                      "Rerunning maintenance failed =>", "Error exit code:1"},
            .absent = {"Third attempt"},
            .program = DownloadedCopy(),
            .setup = InstallDownloadedCopy},
        Row{.name = "UninstallOldClientWithNothingToUninstall",
            .args = {"-uninstalloldclient"},
            .code = 0,
            .lines = {"ROOT"},
            .absent = {"Error exit code"}},
        Row{.name = "UninstallOldClientWhoseElevationIsDeclinedIsFatal",
            .args = {"-uninstalloldclient"},
            .code = 1,
            .lines = {"HasOldClientToUninstall: true", "The operation was canceled by the user."},
            .absent = {"Error exit code"},
            .consent = "deny",
            .setup = InstallOldClient(0),
            .check = StartedNothing},
        // The elevated run started for alice: her SID is its last argument.
        Row{.name = "UninstallOldClientWhoseUninstallerFailsIsFatal",
            .args = {"-uninstalloldclient", kAliceSidArg},
            .code = 1,
            .lines = {"HasOldClientToUninstall: true", "exit status 3"},
            .absent = {"Error exit code"},
            .as = As::kAliceElevated,
            .setup = InstallOldClient(3)},
        // Removing the registrations never fails: what is missing is traced
        // and the next one follows.
        Row{.name = "RemoveShellextWithNothingRegisteredEndsWithZero",
            .args = {"-remove-shellext"},
            .code = 0,
            .lines = {"ROOT"},
            .absent = {"Removing shellextension failed", "Error exit code"}},
        Row{.name = "StartVssServiceWithoutTheServiceIsFatal",
            .args = {"-startvssservice"},
            .code = 1,
            .lines = {"vss:api: could not detect " + Brand().WindowsVSSServiceName() + ": ", "IsServiceRunning: "},
            .absent = {"Error exit code"}}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST(UpdaterEntry, StartLineNamesVersionChannelCommandLineAndAccount) {
  const UpdaterMachine machine;
  // With -test the run stops after the start line, so -ui is there merely to show that the whole
  // command line is logged.
  ASSERT_EQ(machine.Run(machine.Alice(), {"-test", "-ui"}).code, 0);
  const auto lines = machine.LogLines();
  ASSERT_FALSE(lines.empty());
  // The expected text stops at the slash after the account. What follows the slash is not fixed
  // here, and just its ending is compared further down.
  const std::string expected = "Starting ZarvoUpdate version=" + std::string(buildinfo::kVersion) +
                               " channel=" + buildinfo::kTavrilonName + "-" + buildinfo::kChannel +
                               " group=" + Brand().CustomerGroupCode() + " commandline=[" + machine.Paths().updater +
                               " -test -ui] as " + machine.AliceSid() + "(DESKTOP-SIM\\alice)/";
  EXPECT_TRUE(InOrder(lines, {expected})) << expected;
  const auto start =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Starting") != l.npos; });
  // Protects the dereferences below, which would otherwise read past the last line when no start
  // line was logged.
  ASSERT_NE(start, lines.end());
  EXPECT_TRUE(start->ends_with("-513 (windows:amd64)")) << *start;
  // The process id changes from run to run, so just its label is compared.
  EXPECT_TRUE(start->starts_with("pid:")) << *start;
  // The log file carries the SID of the account that ran the updater, so runs under different
  // accounts write to different files.
  EXPECT_TRUE(
      stdfs::exists(machine.Machine().Host(UpdaterMachine::ProgramData() + "\\update." + machine.AliceSid() + ".log")));
}

// Runs the same elevated command twice on one machine: the first run finds the service stopped,
// the second finds it running. Both must end with 0.
TEST(UpdaterEntry, StartVssServiceStartsAStoppedServiceThenFindsItRunning) {
  const UpdaterMachine machine;
  AddVssService(machine);
  const UpdaterRun first = machine.Run(machine.Alice(true), {"-startvssservice"});
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_EQ(machine.CountLines("vss:api: started " + Brand().WindowsVSSServiceName()), 1u);
  // The service may still be starting when the first run ends. Without this wait the second run
  // could meet it half started and log something else.
  ASSERT_TRUE(testing_support::WaitFor([&] { return VssServiceRunning(machine); }, 10s));

  const UpdaterRun second = machine.Run(machine.Alice(true), {"-startvssservice"});
  EXPECT_EQ(second.code, 0) << second.output;
  // The log holds both runs, so a count of one also shows that the first run did not take the
  // service for running.
  EXPECT_EQ(machine.CountLines("vss:api: already running"), 1u);
}

// -ui alone selects no mode, so the updater falls back to an elevated maintenance and hands it the
// count 1. That maintenance fails as well and starts its own re-runs, up to the last count.
TEST(UpdaterEntry, FallbackStartsAnElevatedMaintenanceWithTheNextCount) {
  const UpdaterMachine machine;
  // The output is not collected, because the runs started from here inherit it.
  const UpdaterRun ran = machine.Run(machine.Alice(), {"-ui"}, false);
  EXPECT_EQ(ran.code, 0) << ran.output;
  // Waits for the text that ends the chain of re-runs. The launches and the log are read
  // afterwards, when no run can add to them.
  ASSERT_TRUE(machine.WaitForRunsToEnd("Third attempt, exiting without restart"))
      << ::testing::PrintToString(machine.LogLines());
  const auto runs = machine.UpdaterLaunches();
  // The re-runs follow these two, so the list may be longer; just the run started by the fallback
  // is looked at.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[1]["sid"], machine.AliceSid());
  EXPECT_EQ(runs[1]["elevated"], true);
  const auto args = runs[1]["args"].get<std::vector<std::string>>();
  // Five arguments are compared below. The sixth is the value of -usr, for which just the presence
  // is required.
  ASSERT_EQ(args.size(), 6u) << runs[1].dump();
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-maintain", "-attempts", "1", "-ui", "-usr"}));
  EXPECT_TRUE(InOrder(
      machine.LogLines(),
      {"Unknown command line argument, running maintenance as admin as a fallback", "Run as admin success"}));
}

TEST(UpdaterEntry, ProtocolUrlReachesTheRunningApplicationUnchanged) {
  const UpdaterMachine machine;
  machine.Machine().InstallProgram(ZARVO_FAKE_DESKTOP_APP, machine.Paths().current_exe);
  auto app = testing_support::StartCurrentApp(machine.Machine(), machine.Paths(), "alice", false);
  ASSERT_TRUE(app) << app.error().Message();

  // Holds percent escapes, an ampersand, quotes and a blank: characters that decoding the URL or
  // quoting the command line wrongly would change.
  const std::string url = "zarvo://open?path=C%3A%5CUsers&x=\"a b\"";
  const UpdaterRun ran = machine.Run(machine.Alice(), {"-zarvocloudproto", url});
  EXPECT_EQ(ran.code, 0) << ran.output;
  EXPECT_EQ(machine.CountLines("ProtocolProxy Failed"), 0u);
  const auto calls = testing_support::AppJournal(machine.Machine(), "alice", "call");
  // Exactly one call: a URL delivered twice would fail here too. The assertion also protects the
  // index below.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "ProtocolInvoke");
  // The whole request is compared, so the message must be the same text as the argument and no
  // other field may come with it.
  EXPECT_EQ(calls[0]["request"], nlohmann::json({{"Message", url}})) << calls[0].dump();
}

// Every run fails in the pipeline's first step: nothing answers at the
// release server's address. The Update task exists, but it can pass no
// count: a re-run through it would start again at 0 and never stop.
TEST(UpdaterEntry, FailingMaintenanceRunsFiveTimesThenStops) {
  const UpdaterMachine machine;
  // The remote-event server at its built-in address hears every failed run.
  auto event_port = fakes::BuiltinEventServer();
  ASSERT_TRUE(event_port) << event_port.error().Message();
  // Listens before the first run starts, so that no run's report is lost.
  auto events = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events, {.port = event_port->port});
  ASSERT_TRUE(events) << events.error().Message();
  machine.RegisterUpdateTask();
  const UpdaterRun ran = machine.Run(machine.Alice(), {"-maintain"}, false);
  // A run that managed to start its successor ends with 0, although its own maintenance failed.
  // Just the last run in the chain ends with 1.
  EXPECT_EQ(ran.code, 0) << "the first run started its re-run: " << ran.output;
  ASSERT_TRUE(machine.WaitForRunsToEnd("Third attempt, exiting without restart"))
      << ::testing::PrintToString(machine.LogLines());

  const auto runs = machine.UpdaterLaunches();
  // The first run has no count and the re-runs carry 1 to 4, which makes five. An exact number is
  // safe to compare because the chain has ended by now.
  ASSERT_EQ(runs.size(), 5u) << ::testing::PrintToString(machine.LogLines());
  EXPECT_EQ(runs[0]["args"], nlohmann::json({"-maintain"}));
  // The launch at index n must carry the count n: the second launch has -attempts 1 and the fifth
  // has -attempts 4.
  for (int count = 1; count <= 4; ++count) {
    const auto args = runs[count]["args"].get<std::vector<std::string>>();
    // Four arguments are compared below; the fifth is the value of -usr.
    ASSERT_EQ(args.size(), 5u) << runs[count].dump();
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-maintain", "-attempts", std::to_string(count), "-usr"}));
    EXPECT_EQ(runs[count]["sid"], machine.AliceSid());
    // The re-runs stay with alice's ordinary rights, unlike the fallback in the test above, which
    // asks for elevation.
    EXPECT_EQ(runs[count]["elevated"], false);
  }
  EXPECT_EQ(machine.CountLines("Maintenance - Self-Update - Starting"), 5u);
  EXPECT_EQ(machine.CountLines("Maintenance failed => GetBootstrapperMetadata: "), 5u);
  // The pipeline fails at its self-update step, so none of the five runs may reach the install.
  EXPECT_EQ(machine.CountLines("Maintenance - Install - Starting"), 0u);
  EXPECT_EQ(machine.CountLines("Third attempt, exiting without restart"), 1u);
  EXPECT_EQ(machine.CountLines("Error exit code:1"), 1u);
  // Ties the end to the last run: after the command line with -attempts 4 come its failure, the
  // decision to stop and the exit code, in this order.
  EXPECT_TRUE(InOrder(machine.LogLines(), {"-attempts 4", "Maintenance failed =>",
                                                "Third attempt, exiting without restart", "Error exit code:1"}));
  // Each run's pipeline sends its failure (after the self-update step's own).
  std::size_t failures = 0;
  // Ten is five runs with two reports each, one from the self-update step and one from the
  // pipeline. The runs are over, but the wait of up to 20 seconds allows for reports that arrive
  // late.
  for (const auto& record : (*events)->WaitForRecords(10, std::chrono::seconds(20))) {
    // A record without an Error field counts as empty text and is passed over, as is an error from
    // any other step.
    if (record["json"].value("Error", "").starts_with("GetBootstrapperMetadata: ")) ++failures;
  }
  EXPECT_EQ(failures, 10u) << ::testing::PrintToString((*events)->Records());
}

// A run as SYSTEM cannot show the window: it asks for the install again as
// the user of its session, with the next count, and that run gives up. Both
// say so to the crash-report service.
TEST(UpdaterEntry, InstallAsSystemRelaunchesItselfWithTheNextCountUntilItGivesUp) {
  const UpdaterMachine machine;
  // Started before the updater, because the first of the two runs already sends a report.
  const auto crashes = StartCrashSink();
  ASSERT_TRUE(crashes);
  // Starts at 3, so that one relaunch is enough to reach 4, the count at which an install gives
  // up.
  const UpdaterRun ran = machine.Run(UpdaterMachine::System(), {"-install", "-attempts", "3"}, false);
  // The first run ends with 0 because its relaunch started; the failing exit code counted below
  // belongs to the second run.
  EXPECT_EQ(ran.code, 0);
  ASSERT_TRUE(machine.WaitForRunsToEnd("Too many failed attempts to install"))
      << ::testing::PrintToString(machine.LogLines());
  const auto runs = machine.UpdaterLaunches();
  ASSERT_EQ(runs.size(), 2u) << ::testing::PrintToString(machine.LogLines());
  // The relaunch asks for the window with -ui, which the run as SYSTEM could not show, and carries
  // 3 + 1 = 4.
  EXPECT_EQ(runs[1]["args"], nlohmann::json({"-install", "-ui", "-attempts", "4"}));
  EXPECT_EQ(runs[1]["elevated"], true);
  // Neither run gets as far as recording an application: the first hands over to the second, and
  // the second gives up.
  EXPECT_FALSE(stdfs::exists(machine.Machine().Host(UpdaterMachine::ProgramData() + "\\apps.txt")));
  EXPECT_EQ(machine.CountLines("Error exit code:1"), 1u);
  // The expected list does not follow the order of the runs: the error comes from the second run,
  // which gives up, and the info from the first, which relaunches.
  EXPECT_EQ(CrashReports(*crashes, 2),
            (std::vector<CrashReport>{{"error", "Too many failed attempts to install"},
                                      {"info", "Running as system, attempting to install as current user"}}));
}

}  // namespace
