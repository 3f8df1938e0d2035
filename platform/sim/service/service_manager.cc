// The service manager as its clients see it: connections, opening services,
// status queries, starts and controls.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "service/service_internal.h"
#include "simcontrol/machine.h"

namespace platform::service {
namespace {

using process::internal::Win32;

constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kReadControl = 0x00020000;
constexpr std::uint32_t kScManagerQueryLockStatus = 0x0010;
constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
constexpr std::uint32_t kServiceUserDefinedControl = 0x0100;

// What a caller that is neither elevated nor SYSTEM is granted.
constexpr std::uint32_t kManagerUserRights =
    kScManagerConnect | kScManagerEnumerateService | kScManagerQueryLockStatus | kGenericRead | kReadControl;
constexpr std::uint32_t kServiceUserRights = kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents |
                                             kServiceInterrogate | kServiceUserDefinedControl | kGenericRead |
                                             kReadControl;

// Limits both the wait for a control's answer and the wait for a started service to connect.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

Result<bool> CallerElevated() {
  ZARVO_ASSIGN_OR_RETURN(auto caller, process::internal::CallerIdentity());
  return caller.elevated;
}

// The host folder a service starts in: C:\Windows\System32 as on Windows,
// else the nearest folder of it that the machine has.
std::optional<std::filesystem::path> ServiceWorkingFolder(const std::filesystem::path& root) {
  // Tried from the deepest folder up; a path that cannot be mapped or is not a folder just moves
  // on to the next.
  for (const char* folder : {"C:\\Windows\\System32", "C:\\Windows", "C:\\"}) {
    auto host = machine::ToHost(root, folder);
    std::error_code ec;
    if (host && std::filesystem::is_directory(*host, ec)) return *host;
  }
  return std::nullopt;
}

// Sends one control to the dispatcher listening on `name` and returns its
// answer (a Win32 code).
Result<std::uint32_t> SendControl(const std::string& name, std::uint32_t control) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Fail(Win32(kErrorServiceCannotAcceptCtrl));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte of the path stays zero, which marks the name as abstract.
  std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
  // Every byte within the length counts as part of an abstract name, so it must end right after
  // the name: five characters give 2 + 1 + 5 = 8. The full structure size would name another
  // socket.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return errors::Fail(Win32(kErrorServiceCannotAcceptCtrl));
  }
  std::uint32_t request[2] = {control, 0};
  std::uint32_t answer = 0;
  bool sent = ::send(fd, request, sizeof(request), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(request));
  pollfd ready{fd, POLLIN, 0};
  // Serve closes the connection without a reply when the request is incomplete; that reads as zero
  // bytes and, like a failed send, is reported as a timeout.
  bool answered = sent &&
                  ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kRequestTimeout).count())) > 0 &&
                  ::recv(fd, &answer, sizeof(answer), MSG_WAITALL) == static_cast<ssize_t>(sizeof(answer));
  ::close(fd);
  if (!answered) return errors::Fail(Win32(kErrorServiceRequestTimeout));
  // A refusal by the handler is still a successful exchange here; ControlService turns the code
  // into an error.
  return answer;
}

}  // namespace

Result<Manager> OpenSCManager(std::uint32_t access) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto elevated, CallerElevated());
  // One bit outside the user rights refuses the whole request; the access is not cut down to what
  // is allowed.
  if (!elevated && (access & ~kManagerUserRights) != 0) return errors::Fail(Win32(kErrorAccessDenied));
  return Manager(root, access);
}

Result<Service> OpenService(const Manager& manager, std::string_view name, std::uint32_t access) {
  if (!manager.IsValid()) return errors::Fail(Win32(kErrorInvalidHandle));
  if (name.empty()) return errors::Fail(Win32(kErrorInvalidName));
  // Looked up before the rights are checked, so an unknown name is reported as such to every
  // caller.
  ZARVO_ASSIGN_OR_RETURN(auto config, internal::FindConfig(manager.Root(), name));
  ZARVO_ASSIGN_OR_RETURN(auto elevated, CallerElevated());
  if (!elevated && (access & ~kServiceUserRights) != 0) return errors::Fail(Win32(kErrorAccessDenied));
  // The handle carries the registered spelling and the granted access. Later calls test that
  // access and do not ask again who the caller is.
  return Service(manager.Root(), config.name, access);
}

Result<ServiceStatus> QueryServiceStatus(const Service& service) {
  if (!service.IsValid()) return errors::Fail(Win32(kErrorInvalidHandle));
  if ((service.Access() & kServiceQueryStatus) == 0) return errors::Fail(Win32(kErrorAccessDenied));
  // The observed run, so a service whose process died is not shown as still running.
  return internal::ObservedRun(service.Root(), service.Name()).status;
}

// Starts the process and records its run under the service lock, then waits without the lock until
// the dispatcher has connected.
Status StartService(const Service& service, const std::vector<std::string>& args) {
  if (!service.IsValid()) return errors::Fail(Win32(kErrorInvalidHandle));
  if ((service.Access() & kServiceStart) == 0) return errors::Fail(Win32(kErrorAccessDenied));
  const auto& root = service.Root();
  ZARVO_ASSIGN_OR_RETURN(auto config, internal::FindConfig(root, service.Name()));

  process::ProcessInformation started;
  {
    // Held from the state check until the run is written. Two starts cannot both find the service
    // stopped, and the new process, which takes the same lock to recognise itself, cannot read the
    // record too early.
    process::internal::FileLock lock(internal::LockPath(root, config.name));
    // A crashed run reads as Stopped here and so does not block a new start.
    if (internal::ObservedRun(root, config.name).status.current_state != kServiceStopped) {
      return errors::Fail(Win32(kErrorServiceAlreadyRunning));
    }
    // The command line takes the arguments from the registration; those passed to StartService go
    // only into the run, for the main function.
    std::vector<std::string> line = {config.image_path};
    line.insert(line.end(), config.args.begin(), config.args.end());
    process::StartOptions options;
    options.hidden = true;
    options.new_session = true;
    // This variable is how the new process learns which service it is.
    options.environment = {{internal::kServiceEnv, config.name}};
    process::internal::SpawnExtras extras;
    extras.output = internal::ServiceDir(root, config.name) / "output.log";
    extras.cwd = ServiceWorkingFolder(root);
    std::error_code ec;
    std::filesystem::create_directories(extras.output->parent_path(), ec);
    // Services run as SYSTEM, elevated, in session 0, whoever asks for the start.
    process::ProcessIdentity system{machine::kSystemSid, true, 0};
    ZARVO_ASSIGN_OR_RETURN(started, process::internal::Spawn(root, system, config.image_path,
                                                             process::BuildCommandLine(line), options, extras));

    // Begins from an empty run, so the previous run's socket name and connected flag do not carry
    // over; an old flag would end the wait below at once.
    internal::Run run;
    run.status.current_state = kServiceStartPending;
    run.status.process_id = started.pid;
    run.start_ticks = process::internal::StartTicks(started.process);
    // The name comes first: a service Foo started with "-v" gets Foo and -v.
    run.args = {config.name};
    run.args.insert(run.args.end(), args.begin(), args.end());
    // Without a record the process could not recognise itself as the service, so it is not left
    // running.
    if (auto written = internal::WriteRun(root, config.name, run); !written) {
      (void)process::TerminateProcess(started.process, 1);
      return errors::Fail(written.error());
    }
  }

  // As on Windows, the start returns once the process has connected its
  // control dispatcher.
  auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  // The lock has to be free by now, because the dispatcher takes it to set the connected flag.
  while (true) {
    auto run = internal::ReadRun(root, config.name);
    // Tested before the exit check, so a service that connects and ends quickly still counts as
    // started. The pid comparison keeps the flag of another run from being taken for this one.
    if (run.connected && run.status.process_id == started.pid) return {};
    if (process::internal::Exited(process::internal::Pidfd(started.process))) {
      return errors::Fail(Win32(kErrorProcessAborted));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      (void)process::TerminateProcess(started.process, 1);
      return errors::Fail(Win32(kErrorServiceRequestTimeout));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<ServiceStatus> ControlService(const Service& service, std::uint32_t control) {
  if (!service.IsValid()) return errors::Fail(Win32(kErrorInvalidHandle));
  std::uint32_t needed = 0;
  std::uint32_t accept = 0;
  // Picks the right the handle must have and the bit the service must have announced. Interrogate
  // leaves accept at 0, as it needs no announcement.
  switch (control) {
    case kServiceControlStop: needed = kServiceStop; accept = kServiceAcceptStop; break;
    case kServiceControlShutdown: needed = kServiceStop; accept = kServiceAcceptShutdown; break;
    case kServiceControlInterrogate: needed = kServiceInterrogate; break;
    default: return errors::Fail(Win32(kErrorInvalidParameter));
  }
  if ((service.Access() & needed) == 0) return errors::Fail(Win32(kErrorAccessDenied));
  auto run = internal::ObservedRun(service.Root(), service.Name());
  // While a start or stop is pending no control is sent, not even interrogate.
  switch (run.status.current_state) {
    case kServiceStopped: return errors::Fail(Win32(kErrorServiceNotActive));
    case kServiceStartPending:
    case kServiceStopPending: return errors::Fail(Win32(kErrorServiceCannotAcceptCtrl));
    default: break;
  }
  if (accept != 0 && (run.status.controls_accepted & accept) == 0) {
    return errors::Fail(Win32(kErrorInvalidServiceControl));
  }
  if (run.control.empty()) return errors::Fail(Win32(kErrorServiceCannotAcceptCtrl));
  ZARVO_ASSIGN_OR_RETURN(auto answer, SendControl(run.control, control));
  // A nonzero answer becomes the caller's error, including kErrorCallNotImplemented from a service
  // that has registered no handler.
  if (answer != kNoError) return errors::Fail(Win32(answer));
  // Read again because the handler may have reported a new state. The call does not wait for the
  // stop to finish, so the result can still be a pending one.
  return internal::ObservedRun(service.Root(), service.Name()).status;
}

}  // namespace platform::service
