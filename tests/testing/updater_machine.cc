#include "testing/updater_machine.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_desktop_app/script.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/taskscheduler.h"
#include "testing/log_files.h"
#include "testing/records.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"

namespace testing_support {

namespace {

namespace stdfs = std::filesystem;
namespace proc = platform::process;

// Whether `folder`'s "windowsapp" record names `pid`.
bool RecordNames(const ScratchMachine& machine, const std::string& folder, std::uint32_t pid) {
  // Comparing the pid keeps a record left by an earlier application from counting for a new one.
  std::ifstream in(machine.Host(servicediscovery::Service{"windowsapp"}.path(folder)));
  std::stringstream text;
  text << in.rdbuf();
  auto record = servicediscovery::Decode(text.str());
  return record && record->pid == pid;
}

}  // namespace

// Each path extends an earlier one, so root must come without a trailing backslash: "D:\U" gives
// data "D:\U\Data", current "D:\U\Data\Current" and zarvod_exe "D:\U\Data\Current\zarvod.exe".
// After the move only paths.root holds the text, so the later lines read that.
UpdaterPaths UpdaterPathsAt(std::string root) {
  const auto& brand = whitelabels::CurrentConfig();
  UpdaterPaths paths;
  paths.root = std::move(root);
  paths.updater = paths.root + "\\" + brand.WindowsUpdaterName();
  paths.molvest = paths.root + "\\Molvest.exe";
  paths.data = paths.root + "\\Data";
  paths.current = paths.data + "\\Current";
  paths.current_exe = paths.current + "\\" + brand.WindowsExecutableName();
  paths.zarvod_exe = paths.current + "\\zarvod.exe";
  return paths;
}

UpdaterPaths DefaultUpdaterPaths() {
  return UpdaterPathsAt("C:\\Program Files\\" + whitelabels::CurrentConfig().DataFolderName() + "\\Update");
}

// Handing the paths back lets UpdaterMachine install the programs and set paths_ in a single
// member initializer.
UpdaterPaths InstallUpdater(const ScratchMachine& machine, const UpdaterPaths& paths) {
  machine.InstallProgram(ZARVO_UPDATER, paths.updater);
  machine.InstallProgram(ZARVO_MOLVEST, paths.molvest);
  return paths;
}

releasefixture::ClientBuild StandInBuild(const tavrilon::core::Version& version) {
  return {version, whitelabels::CurrentConfig().WindowsExecutableName(), ZARVO_FAKE_DESKTOP_APP, ZARVO_FAKE_PROCESS};
}

void WriteAppScript(const ScratchMachine& machine, const nlohmann::json& script) {
  // Written whole and renamed, so that a running application never reads a part.
  const stdfs::path path = machine.Host(fakes::desktop_app::kScript);
  stdfs::create_directories(path.parent_path());
  // The temporary file sits beside the target so that the rename stays within one file system. The
  // stream below is a temporary object, closed at the end of its statement, so the content is
  // written out before the rename.
  const stdfs::path temp = path.string() + ".tmp";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << script.dump();
  stdfs::rename(temp, path);
}

std::vector<nlohmann::json> AppJournal(const ScratchMachine& machine, std::string_view user, std::string_view event) {
  std::ifstream in(machine.Host(fakes::desktop_app::kJournal), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // Keeps the text up to and including the last newline: "a\nb\nc" has it at index 3, so erasing
  // from 4 leaves "a\nb\n". Without a newline everything goes, and a missing journal gives an
  // empty list.
  all.erase(all.find_last_of('\n') == std::string::npos ? 0 : all.find_last_of('\n') + 1);  // a line being written
  std::vector<nlohmann::json> out;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    // Only whole lines get here, so a line that is not JSON is a real error and throws.
    nlohmann::json entry = nlohmann::json::parse(line);
    // An entry lacking the field reads as "" and is dropped once a filter is given; an empty
    // filter lets it through.
    if (!user.empty() && entry.value("user", "") != user) continue;
    if (!event.empty() && entry.value("event", "") != event) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> AppMethods(const ScratchMachine& machine, std::string_view user) {
  std::vector<std::string> out;
  for (const auto& call : AppJournal(machine, user, "call")) out.push_back(call["method"].get<std::string>());
  return out;
}

errors::Result<StartedApp> StartCurrentApp(const ScratchMachine& machine, const UpdaterPaths& paths,
                                           std::string_view user, bool active, std::chrono::milliseconds limit) {
  ZARVO_ASSIGN_OR_RETURN(auto info, platform::machine::Load(machine.Root()));
  const auto* account = info.FindAccountByName(user);
  if (account == nullptr) return errors::Failf("{} is no account of the machine", user);
  // Session 1 is used for an account with no session of its own, such as bob on an UpdaterMachine.
  std::uint32_t session = 1;
  for (const auto& s : info.sessions) {
    if (s.sid == account->sid) session = s.id;
  }
  std::string line = proc::BuildCommandLine(std::vector<std::string>{paths.current_exe});
  if (active) line += " --active";
  ZARVO_ASSIGN_OR_RETURN(auto started, proc::StartProcessAs(machine.Root(), {account->sid, false, session},
                                                            paths.current_exe, line));
  StartedApp app{.pid = started.pid};
  // Works in two steps: the journal's start entry tells which discovery folder the application
  // chose, then the record in that folder must carry its pid. It fills app.discovery as a side
  // effect, which is how the returned StartedApp gets its folder.
  const auto published = [&] {
    for (const auto& start : AppJournal(machine, user, "start")) {
      // The journal also keeps the user's earlier starts, so the entry is picked by pid.
      if (start.value("pid", 0u) == app.pid) app.discovery = start.value("discovery", "");
    }
    return !app.discovery.empty() && RecordNames(machine, app.discovery, app.pid);
  };
  // A failed query counts as still running, so the wait goes on to its limit instead of reporting
  // a made-up exit code.
  const auto exit_code = [&] {
    auto code = proc::GetExitCodeProcess(started.process);
    return code ? *code : proc::kStillActive;
  };
  // The wait also ends when the process exits, so published is asked again to tell the two apart.
  // An application that published and then exited still counts as started.
  if (WaitFor([&] { return published() || exit_code() != proc::kStillActive; }, limit) && published()) return app;
  if (const auto code = exit_code(); code != proc::kStillActive) {
    return errors::Failf("the application of {} (pid {}) ended with exit code {} before publishing its discovery record",
                         user, app.pid, code);
  }
  return errors::Failf("the application of {} (pid {}) published no discovery record within {} ms", user, app.pid,
                       limit.count());
}

// machine_ must stay declared before paths_, because members are initialized in declaration order
// and InstallUpdater copies into the finished machine.
UpdaterMachine::UpdaterMachine(std::string consent, const UpdaterPaths& paths)
    : machine_({.users = {"alice", "bob"}, .admins = {"alice"}, .consent = std::move(consent)}),
      paths_(InstallUpdater(machine_, paths)) {
  auto info = platform::machine::Load(machine_.Root());
  if (!info) throw std::runtime_error(info.error().Message());
  // The names must match the users given to machine_ above, since the pointer from each lookup is
  // dereferenced directly.
  alice_ = info->FindAccountByName("alice")->sid;
  bob_ = info->FindAccountByName("bob")->sid;
}

std::string UpdaterMachine::ProgramData() {
  return "C:\\ProgramData\\" + whitelabels::CurrentConfig().DataFolderName();
}

UpdaterRun UpdaterMachine::Run(const proc::ProcessIdentity& who, const std::vector<std::string>& args,
                               bool output) const {
  return RunProgram(paths_.updater, who, args, output);
}

UpdaterRun UpdaterMachine::RunProgram(const std::string& program, const proc::ProcessIdentity& who,
                                      const std::vector<std::string>& args, bool output) const {
  // The program's path is passed twice: as the file to start and as the first word of its command
  // line.
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  auto ran = proc::StartProcessAs(machine_.Root(), who, program, proc::BuildCommandLine(command),
                                  {.wait = true, .collect_output = output});
  if (!ran) {
    ADD_FAILURE() << ran.error().Message();
    return {};
  }
  // 99 marks a run that started but gave no exit code, while a failed start returns the default
  // UpdaterRun with code -1.
  return {static_cast<int>(ran->exit_code.value_or(99)), ran->output};
}

void UpdaterMachine::InstallUpdaterCopy(const std::string& program) const {
  machine_.InstallProgram(ZARVO_UPDATER, program);
}

errors::Result<proc::ProcessInformation> UpdaterMachine::Start(const proc::ProcessIdentity& who,
                                                               const std::vector<std::string>& args) const {
  std::vector<std::string> command = {paths_.updater};
  command.insert(command.end(), args.begin(), args.end());
  return proc::StartProcessAs(machine_.Root(), who, paths_.updater, proc::BuildCommandLine(command));
}

std::vector<std::string> UpdaterMachine::LogLines() const { return LogLines(""); }

std::vector<std::string> UpdaterMachine::LogLines(std::string_view sid) const {
  const stdfs::path folder = machine_.Host(ProgramData());
  // Before the first run has logged there may be no folder; that counts as no lines, so callers
  // can poll from the start.
  if (!stdfs::exists(folder)) return {};
  // The closing dot ends the SID, so asking for one ending in -100 does not also pick up the log
  // of one ending in -1001.
  const std::string prefix = sid.empty() ? "update." : "update." + std::string(sid) + ".";
  return rotatelog::testutil::AllLines(folder, prefix);
}

// Counts lines, not occurrences: a line holding the text twice adds one. The logs are read anew at
// each call.
std::size_t UpdaterMachine::CountLines(std::string_view text) const {
  const auto lines = LogLines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

std::vector<nlohmann::json> UpdaterMachine::UpdaterLaunches() const {
  std::vector<nlohmann::json> runs;
  for (auto& launch : Launches(machine_)) {
    // Compares only the end of the path, so updaters in any folder count, but a copy installed
    // under an unrelated file name does not.
    if (launch["exe"].get<std::string>().ends_with(whitelabels::CurrentConfig().WindowsUpdaterName())) {
      runs.push_back(launch);
    }
  }
  return runs;
}

namespace {

// The process ids of the updater processes running on the current machine.
std::set<std::uint32_t> UpdaterPids() {
  std::set<std::uint32_t> pids;
  auto running = proc::SnapshotProcesses();
  if (!running) return pids;
  for (const auto& p : *running) {
    // The whole file name must match, so a copy running under another name is not seen by
    // UpdaterRunning, WaitForRunsToEnd or EndRuns.
    if (p.exe_file == whitelabels::CurrentConfig().WindowsUpdaterName()) pids.insert(p.pid);
  }
  return pids;
}

}  // namespace

bool UpdaterMachine::UpdaterRunning() const { return !UpdaterPids().empty(); }

bool UpdaterMachine::WaitForRunsToEnd(std::string_view line, std::chrono::milliseconds limit) const {
  // Both conditions are needed: the line alone may come from a run still working, and an empty
  // process list alone may just mean the run has not started. Lines from earlier runs count too,
  // so the text should be one that only the awaited run logs.
  return WaitFor([&] { return CountLines(line) > 0 && !UpdaterRunning(); }, limit);
}

void UpdaterMachine::EndRuns() const {
  const bool ended = WaitFor(
      [&] {
        // Success is reported only by a fresh snapshot with no updater in it. After terminating,
        // the poll returns false, so a run started between the snapshot and the termination is
        // caught in the next round.
        const auto pids = UpdaterPids();
        if (pids.empty()) return true;
        (void)proc::TerminateMachineProcesses(
            machine_.Root(), [&](const proc::MachineProcess& p) { return pids.contains(p.pid); });
        return false;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(ended) << "updater runs are left on the machine";
}

namespace {

namespace ts = platform::taskscheduler;

// The name may hold a subfolder: RegisterUpdateTask passes alice's SID followed by "\Update",
// which puts the task two folders deep. ASSERT_TRUE leaves just this function, so a caller would
// carry on after a failure; both callers therefore make this their last step.
void RegisterThrough(const ts::TaskService& service, const std::string& name, const std::string& principal,
                     const std::string& program, const std::string& arguments) {
  ts::TaskDefinition task;
  task.principal.user_id = principal;
  task.principal.logon_type = principal == platform::machine::kSystemSid ? ts::kLogonServiceAccount : ts::kLogonInteractiveToken;
  task.action = ts::ExecAction{program, arguments, ""};
  auto registered = service.RegisterTask("\\" + whitelabels::CurrentConfig().DataFolderName() + "\\" + name, task);
  ASSERT_TRUE(registered) << registered.error().Message();
}

}  // namespace

void UpdaterMachine::RegisterTask(const std::string& name, const std::string& principal, const std::string& program,
                                  const std::string& arguments) const {
  auto service = ts::Connect();
  // Returns before the service is dereferenced when the connection failed.
  ASSERT_TRUE(service) << service.error().Message();
  RegisterThrough(*service, name, principal, program, arguments);
}

void UpdaterMachine::RegisterUpdateTask() const {
  // Connects as the machine's operator, unlike RegisterTask, which uses the plain connection.
  auto service = ts::ConnectAsOperator(machine_.Root());
  ASSERT_TRUE(service) << service.error().Message();
  RegisterThrough(*service, alice_ + "\\Update", alice_, paths_.updater, "-update");
}

nlohmann::json UpdaterMachine::PendingApps() const {
  std::ifstream in(machine_.Host(ProgramData() + "\\apps.txt"));
  // Exceptions are off, so a missing or malformed file gives the library's discarded value instead
  // of throwing; is_discarded tells it from real content.
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace testing_support
