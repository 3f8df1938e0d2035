// The service wrapper: a program's Init, Start and Stop driven by the service
// control dispatcher, or by the console and its interrupt signal.
#include "platform/svcrun.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"

namespace platform::service {
namespace {

// ---- Under the service manager ----

class ServiceRun {
 public:
  explicit ServiceRun(Program& program) : program_(program) {}

  // The service's main function: runs on the dispatcher's service thread.
  void Main(const std::vector<std::string>& args, std::string_view fallback_name) {
    // The first argument is the name the service was started under, which may differ from the name
    // the program was built with; the fallback serves an empty list.
    const std::string name = args.empty() ? std::string(fallback_name) : args[0];
    auto handle = RegisterServiceCtrlHandlerEx(name, [this](std::uint32_t control, std::uint32_t) {
      return Handle(control);
    });
    if (!handle) {
      // Only a dispatcher of another service could refuse; nothing can be
      // reported without a handle.
      Record(handle.error());
      return;
    }
    {
      std::lock_guard lock(mutex_);
      handle_ = *handle;
    }
    // Sent before Start, so that the manager sees progress while a slow Start runs. No controls
    // are accepted until the running report below.
    Report(kServiceStartPending, 0);
    if (auto started = program_.Start(); !started) {
      Record(started.error());
      Report(kServiceStopped, 0, kExitStartFailed);
      return;
    }
    Report(kServiceRunning, kServiceAcceptStop | kServiceAcceptShutdown);
    {
      std::unique_lock lock(mutex_);
      // The flag, not the notification, carries the request: a stop that arrives before this wait
      // is seen at once, and a spurious wake-up goes back to waiting.
      stop_requested_.wait(lock, [this] { return stopping_; });
    }
    // Stop runs here and not in the control handler, so it shares a thread with Start and the
    // handler can return quickly.
    if (auto stopped = program_.Stop(); !stopped) {
      Record(stopped.error());
      Report(kServiceStopped, 0, kExitStopFailed);
      return;
    }
    Report(kServiceStopped, 0);
  }

  // The Start or Stop error, when one was recorded.
  [[nodiscard]] std::optional<errors::Error> Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // The control handler: runs on the dispatcher's thread.
  std::uint32_t Handle(std::uint32_t control) {
    switch (control) {
      case kServiceControlInterrogate: {
        // Sends the last status again, under the lock so that it cannot be half updated by Report.
        std::lock_guard lock(mutex_);
        (void)SetServiceStatus(handle_, status_);
        return kNoError;
      }
      case kServiceControlStop:
      case kServiceControlShutdown: {
        {
          std::lock_guard lock(mutex_);
          // A second stop or shutdown is acknowledged but starts nothing new, so Stop runs once.
          if (stopping_) return kNoError;
          stopping_ = true;
        }
        // Report locks the mutex itself, so the block above must have released it; the mutex is
        // not recursive.
        Report(kServiceStopPending, 0);
        stop_requested_.notify_all();
        return kNoError;
      }
      default:
        return kErrorCallNotImplemented;
    }
  }

  // Builds and sends the status under one lock, so reports leave in the order in which status_
  // changes. A specific exit of 0 means success; kExitStartFailed, for example, goes into the
  // specific field while the general code becomes kErrorServiceSpecificError.
  void Report(std::uint32_t state, std::uint32_t accepted, std::uint32_t specific_exit = 0) {
    std::lock_guard lock(mutex_);
    status_.current_state = state;
    status_.controls_accepted = accepted;
    status_.win32_exit_code = specific_exit == 0 ? kNoError : kErrorServiceSpecificError;
    status_.service_specific_exit_code = specific_exit;
    // Pending states get check point 1 and a wait hint of 30000 ms; settled states get 0 for both.
    status_.check_point = state == kServiceStartPending || state == kServiceStopPending ? 1 : 0;
    status_.wait_hint = status_.check_point != 0 ? 30000 : 0;
    (void)SetServiceStatus(handle_, status_);
  }

  void Record(const errors::Error& error) {
    std::lock_guard lock(mutex_);
    // Keeps the first error, which RunAsService later returns.
    if (!failure_) failure_ = error;
  }

  Program& program_;
  // Guards stopping_, handle_, status_ and failure_, which the service thread and the control
  // handler's thread share.
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  StatusHandle handle_;
  ServiceStatus status_;
  std::optional<errors::Error> failure_;
};

errors::Status RunAsService(Program& program, std::string_view service_name) {
  auto exe = process::internal::HostExe(process::GetCurrentProcessId());
  if (!exe) return errors::Fail(process::internal::Win32(kErrorFileNotFound, "GetModuleFileName"));
  std::error_code ec;
  // Moves to the program's folder before Init, so relative paths there do not depend on where the
  // service manager started the process.
  std::filesystem::current_path(exe->parent_path(), ec);
  if (ec) return errors::Fail(process::internal::Win32(kErrorPathNotFound, "SetCurrentDirectory"));

  // Init comes before the dispatcher, so a program that cannot initialise never connects and the
  // start fails.
  if (auto initialised = program.Init(Environment{.is_service = true}); !initialised) return initialised;
  ServiceRun run(program);
  auto dispatched = StartServiceCtrlDispatcher(
      {{std::string(service_name),
        [&run, service_name](const std::vector<std::string>& args) { run.Main(args, service_name); }}});
  // The program's own error goes before the dispatcher's result, which may be a success even when
  // Start or Stop failed.
  if (auto failure = run.Failure()) return errors::Fail(*failure);
  return dispatched;
}

// ---- On a console ----

// The interrupt signal, caught while the object lives: the handler writes to
// a pipe that Wait reads.
int interrupt_pipe[2] = {-1, -1};

// Uses write, which is allowed in a signal handler, and restores errno so that the interrupted
// code does not see it change.
extern "C" void OnInterrupt(int) {
  const int saved = errno;
  const char one = 1;
  (void)!::write(interrupt_pipe[1], &one, 1);
  errno = saved;
}

class InterruptSignal {
 public:
  InterruptSignal() {
    // Non-blocking, so that a full pipe cannot hang the handler; one unread byte is already enough
    // to wake Wait.
    if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
  }
  ~InterruptSignal() {
    // The old handler goes back first, so that OnInterrupt cannot write to a closed descriptor.
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    for (int& fd : interrupt_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  InterruptSignal(const InterruptSignal&) = delete;
  InterruptSignal& operator=(const InterruptSignal&) = delete;

  [[nodiscard]] bool Installed() const { return installed_; }

  // Blocks until the signal has arrived (at once when it already has).
  void Wait() const {
    pollfd fd{interrupt_pipe[0], POLLIN, 0};
    // The signal can interrupt poll itself, even with SA_RESTART; the loop polls again and then
    // finds the byte. The byte is left in the pipe, so a later call would return at once.
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
  }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

errors::Status RunOnConsole(Program& program) {
  // Installed before Init, so an interrupt during Init or Start is kept in the pipe and stops the
  // program once Start has succeeded.
  InterruptSignal interrupt;
  if (!interrupt.Installed()) {
    return errors::Fail(process::internal::Win32(kErrorInvalidHandle, "SetConsoleCtrlHandler"));
  }
  if (auto initialised = program.Init(Environment{.is_service = false}); !initialised) return initialised;
  // A failed Start returns at once: there is nothing to wait for, and Stop is not called.
  if (auto started = program.Start(); !started) return started;
  interrupt.Wait();
  return program.Stop();
}

}  // namespace

errors::Status Run(Program& program, std::string_view service_name) {
  ZARVO_ASSIGN_OR_RETURN(auto is_service, IsRunningAsService());
  return is_service ? RunAsService(program, service_name) : RunOnConsole(program);
}

}  // namespace platform::service
