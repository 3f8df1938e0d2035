/*
 * Builds the simulated machine and drives programs on it: it starts the service on a console or
 * registers it, runs the client tool as a chosen account, and polls for what they leave behind.
 * The helpers meet the programs through files on the machine, process handles and service status.
 * Since those change at the other process's pace, records, states and awaited log lines are polled
 * for up to 15 seconds. The helpers that return values record a test failure and hand back an
 * empty or last-seen value, so a test must check the result before building on it.
 */
#include "e2e/vss_machine.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/path/files/files.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/setting.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/service.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"

// POSIX leaves the declaration of this variable to the program; it passes the test's own
// environment on to the child.
extern char** environ;

namespace e2e {
namespace {

namespace proc = platform::process;
namespace svc = platform::service;
using namespace std::chrono_literals;

constexpr const char* kSystemTemp = "C:\\Windows\\SystemTemp";
constexpr const char* kVssServiceImage = "C:\\Windows\\System32\\vssvc.exe";

// Runs a host program with `args` and waits for it; returns its exit status.
int RunHost(const std::vector<std::string>& args) {
  // posix_spawn wants an array of mutable char pointers ended by a null pointer. The pointers
  // refer to the strings in args, which outlive the call.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that exits with 3 gives 3; one killed by a signal gives -1, as does one that could
  // not be spawned. Zero therefore means a normal, successful exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as "", with no error. The polling helpers depend on this,
// since the file may not be there yet.
std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// GoogleTest's ASSERT macros return from the function and cannot be used in a constructor, so a
// setup step that fails throws instead and the test body does not run.
VssMachineTest::VssMachineTest() : machine_({.users = {"alice", "bob"}}) {
  auto info = platform::machine::Load(machine_.Root());
  if (!info) throw std::runtime_error(info.error().Message());
  alice_ = info->FindAccountByName("alice")->sid;
  bob_ = info->FindAccountByName("bob")->sid;
  // The service account's temporary folder, as Windows has it.
  std::filesystem::create_directories(machine_.Host(kSystemTemp));
  // The programs are put in place before the VSS service is registered, so the registration names
  // an image that exists.
  machine_.InstallProgram(ZARVO_VSS_PROGRAM, kVssExe);
  machine_.InstallProgram(ZARVO_VSS_CLIENT, kClientExe);
  machine_.InstallProgram(ZARVO_FAKE_SERVICE, kVssServiceImage);
  if (auto added = svc::AddService(machine_.Root(), {"VSS", kVssServiceImage, {}}); !added) {
    throw std::runtime_error(added.error().Message());
  }
}

proc::ProcessInformation VssMachineTest::StartOnConsole(const std::vector<std::string>& args) {
  // The first element of the command line is the program itself, as argv[0]; the caller's switches
  // follow it.
  std::vector<std::string> line = {kVssExe};
  line.insert(line.end(), args.begin(), args.end());
  proc::ProcessIdentity system{platform::machine::kSystemSid, true, 0};
  auto started = proc::StartProcessAs(machine_.Root(), system, kVssExe, proc::BuildCommandLine(line));
  if (!started) {
    ADD_FAILURE() << "start ZarvoVSS: " << started.error().Message();
    return {};
  }
  return std::move(*started);
}

std::string VssMachineTest::ServiceName() { return whitelabels::CurrentConfig().WindowsVSSServiceName(); }

// The registration is made by a host tool, the opening by this process as an elevated alice. That
// identity stays in force after the return, so the test's later start and stop calls are made as
// her too.
svc::Service VssMachineTest::RegisterService() {
  EXPECT_EQ(RunHost({ZARVO_MACHINE_TOOL, "service", "add", machine_.Root().string(), ServiceName(), kVssExe}), 0);
  machine_.RunAs(alice_, true);
  auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
  EXPECT_TRUE(manager) << manager.error().Message();
  if (!manager) return {};
  auto service = svc::OpenService(*manager, ServiceName(), svc::kServiceAllAccess);
  EXPECT_TRUE(service) << service.error().Message();
  return service ? *service : svc::Service{};
}

std::string VssMachineTest::RecordPath() {
  auto folder = servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig());
  // The pid and port are fillers: the tests use this one path for the records of different
  // processes.
  return servicediscovery::Service{"vss", 0, 0}.path(folder.String());
}

// The error_code overload makes a failed lookup read as "no record" instead of throwing.
bool VssMachineTest::RecordExists() const {
  std::error_code ec;
  return std::filesystem::exists(machine_.Host(RecordPath()), ec);
}

// Each poll reads the file afresh. A missing or half-written file does not decode, and a record of
// another process, say pid 100 while waiting for 200, is passed over; in both cases the next poll
// tries again.
std::optional<servicediscovery::Service> VssMachineTest::WaitForRecord(std::uint32_t pid) {
  // Kept outside the lambda so that the failure message can show the last content read.
  std::string text;
  std::optional<servicediscovery::Service> found;
  const auto published = [&] {
    text = ReadHostFile(machine_.Host(RecordPath()));
    if (auto record = servicediscovery::Decode(text); record && record->pid == static_cast<std::int64_t>(pid)) {
      found = *record;
    }
    return found.has_value();
  };
  if (!testing_support::WaitFor(published, 15s)) {
    ADD_FAILURE() << "no discovery record of process " << pid << " (last seen: \"" << text << "\")";
  }
  return found;
}

std::optional<rpcvss::Client> VssMachineTest::Connect() {
  auto certificate = files::ReadFile(credentials::DefaultFolder().Join(credentials::kCertificateFileName));
  EXPECT_TRUE(certificate) << certificate.error().Message();
  // The certificate is installed before the client is made, since the client is to trust it. The
  // key fields stay blank: a desktop client has no private key of the service.
  credentials::Install({.certificate_pem = certificate.value_or(""), .private_key_pem = "", .client_certificate_pem = ""});
  auto client = rpcvss::NewFromDiscovery(servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig()));
  if (!client) {
    ADD_FAILURE() << "NewFromDiscovery: " << client.error().Message();
    return std::nullopt;
  }
  return std::move(*client);
}

VssMachineTest::Call VssMachineTest::StartCall(std::string_view sid, const std::vector<std::string>& args,
                                               bool elevated) {
  // The counter runs on through the whole test process, so two calls in one test get different
  // result files, such as 1.txt and 2.txt, even when they overlap.
  static int calls = 0;
  Call call;
  call.result = "C:\\CallResults\\" + std::to_string(++calls) + ".txt";
  std::filesystem::create_directories(machine_.Host("C:\\CallResults"));
  // The client tool takes its result path first and the request after it, for example:
  // vss_client.exe C:\CallResults\1.txt copy <source> <destination>.
  std::vector<std::string> line = {kClientExe, call.result};
  line.insert(line.end(), args.begin(), args.end());
  auto info = platform::machine::Load(machine_.Root());
  const auto* session = info ? info->ConsoleSession() : nullptr;
  // The account gets the console session's id if it is the one logged on there, and session 0
  // otherwise. With alice at the console, a call as bob runs in session 0.
  proc::ProcessIdentity who{std::string(sid), elevated,
                            session != nullptr && session->sid == sid ? session->id : 0};
  auto started = proc::StartProcessAs(machine_.Root(), who, kClientExe, proc::BuildCommandLine(line));
  if (!started) {
    ADD_FAILURE() << "start vss_client: " << started.error().Message();
    return call;
  }
  call.process = std::move(*started);
  return call;
}

std::string VssMachineTest::Finish(const Call& call) {
  // A call that could not be started has no valid process handle. This text and "no result" below
  // both differ from "ok", so neither can be taken for a successful call.
  if (!call.process.process.IsValid()) return "not started";
  EXPECT_EQ(proc::WaitForSingleObject(call.process.process, 60000).value_or(proc::kWaitTimeout), proc::kWaitObject0)
      << "vss_client did not end";
  std::error_code ec;
  if (!std::filesystem::exists(machine_.Host(call.result), ec)) return "no result";
  return machine_.ReadFile(call.result);
}

std::uint32_t VssMachineTest::Interrupt(const proc::ProcessInformation& started) {
  EXPECT_EQ(::kill(static_cast<pid_t>(started.pid), SIGINT), 0);
  EXPECT_EQ(proc::WaitForSingleObject(started.process, 15000).value_or(proc::kWaitTimeout), proc::kWaitObject0)
      << "ZarvoVSS did not end after Ctrl+C";
  // If the code cannot be read, the still-active value is returned, which a caller expecting 0
  // will not mistake for a normal end.
  return proc::GetExitCodeProcess(started.process).value_or(proc::kStillActive);
}

// A failed query counts as a default status and is tried again. The last status is returned even
// after a timeout, so callers can read the process id or exit codes from it.
svc::ServiceStatus VssMachineTest::WaitForState(const svc::Service& service, std::uint32_t state) {
  svc::ServiceStatus status;
  const auto reached = [&] {
    status = svc::QueryServiceStatus(service).value_or(svc::ServiceStatus{});
    return status.current_state == state;
  };
  EXPECT_TRUE(testing_support::WaitFor(reached, 15s))
      << "the service is in state " << status.current_state << ", not " << state << ", after 15 s";
  return status;
}

std::string VssMachineTest::LogText() const {
  auto folder = whitelabels::CurrentConfig().ProgramDataPath();
  return ReadHostFile(machine_.Host(folder.Join("zarvo-vss.log").String()));
}

// The whole log is read again at each poll and returned even when the text never came, so the
// caller's own checks can print what was there.
std::string VssMachineTest::LogTextOnceItHolds(std::string_view text) const {
  std::string log;
  const auto holds = [&] {
    log = LogText();
    return log.find(text) != std::string::npos;
  };
  if (!testing_support::WaitFor(holds, 15s)) ADD_FAILURE() << "no \"" << text << "\" in the log after 15 s";
  return log;
}

}  // namespace e2e
