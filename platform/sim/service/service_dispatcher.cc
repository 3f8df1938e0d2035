// The service program's side: knowing it runs as a service, the control
// dispatcher, the control handler and status reports.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstddef>
#include <mutex>
#include <thread>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "service/service_internal.h"
#include "simcontrol/machine.h"

namespace platform::service {
namespace {

using wintext::EqualFold;
using process::internal::Win32;

// The dispatcher of this process (one service per process).
struct Dispatcher {
  // Guards the fields below, which the dispatcher thread and the service's own threads share.
  std::mutex mutex;
  bool running = false;
  std::filesystem::path root;
  std::string name;
  // Empty until the service registers one; controls are then answered with
  // kErrorCallNotImplemented.
  HandlerEx handler;
  int stopped_event = -1;  // eventfd, signalled when the service reports Stopped
};

Dispatcher& TheDispatcher() {
  static Dispatcher dispatcher;
  return dispatcher;
}

// The service this process was started as: its root and registered name.
struct Self {
  std::filesystem::path root;
  std::string name;
};

// Takes the name from the environment and confirms it against the recorded run.
std::optional<Self> ThisService() {
  const char* name = std::getenv(internal::kServiceEnv);
  if (name == nullptr || *name == '\0') return std::nullopt;
  auto root = machine::Root();
  if (!root) return std::nullopt;
  // The manager writes the run under the lock before the process can use it.
  process::internal::FileLock lock(internal::LockPath(*root, name));
  auto run = internal::ReadRun(*root, name);
  auto self_pid = static_cast<std::uint32_t>(::getpid());
  // A child process inherits the variable, so the name alone proves nothing. The pid rules out
  // children, and the start ticks rule out an old record whose pid has been used again.
  if (run.status.process_id != self_pid || run.start_ticks != process::internal::ReadStartTicks(self_pid)) {
    return std::nullopt;
  }
  return Self{*root, name};
}

// Listens on an abstract local socket with a name the kernel picks.
Result<std::pair<int, std::string>> Listen() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Binding with the family alone, and no path, makes Linux choose a free abstract name.
  socklen_t length = sizeof(sa_family_t);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return errors::Fail(Win32(kErrorFailedServiceControllerConnect));
  }
  length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // An abstract name begins with a zero byte and has no terminator, so its size comes from the
  // returned length. With the five characters Linux picks, the length is 2 + 1 + 5 = 8 and the
  // name is 8 - 2 - 1 = 5 bytes.
  std::string name(address.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1);
  return std::make_pair(fd, name);
}

// Answers one control connection with the handler's result.
void Serve(int client) {
  // Two words, the control and the handler's second argument, laid out as SendControl in the
  // manager sends them.
  std::uint32_t request[2] = {0, 0};
  if (::recv(client, request, sizeof(request), MSG_WAITALL) != static_cast<ssize_t>(sizeof(request))) return;
  HandlerEx handler;
  {
    auto& dispatcher = TheDispatcher();
    std::lock_guard lock(dispatcher.mutex);
    // The handler is copied and called without the mutex. A handler usually calls
    // SetServiceStatus, which takes the same mutex and would deadlock.
    handler = dispatcher.handler;
  }
  std::uint32_t answer = handler ? handler(request[0], request[1]) : kErrorCallNotImplemented;
  (void)::send(client, &answer, sizeof(answer), MSG_NOSIGNAL);
}

}  // namespace

Result<bool> IsRunningAsService() { return ThisService().has_value(); }

// Blocks the calling thread for the life of the service: the main function runs on a second thread
// while this one answers controls. Only the first table entry is used.
Status StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table) {
  if (table.empty() || !table[0].main) return errors::Fail(Win32(kErrorInvalidParameter));
  auto self = ThisService();
  if (!self) return errors::Fail(Win32(kErrorFailedServiceControllerConnect));
  auto& dispatcher = TheDispatcher();
  {
    std::lock_guard lock(dispatcher.mutex);
    if (dispatcher.running) return errors::Fail(Win32(kErrorServiceAlreadyRunning));
  }
  ZARVO_ASSIGN_OR_RETURN(auto listening, Listen());
  auto [listen_fd, socket_name] = listening;
  int stopped_event = ::eventfd(0, EFD_CLOEXEC);

  std::vector<std::string> args;
  {
    process::internal::FileLock lock(internal::LockPath(self->root, self->name));
    auto run = internal::ReadRun(self->root, self->name);
    // The socket is already listening, so a client that reads this name can connect at once. The
    // connected flag is what StartService waits for.
    run.control = socket_name;
    run.connected = true;
    args = run.args.empty() ? std::vector<std::string>{self->name} : run.args;
    if (auto written = internal::WriteRun(self->root, self->name, run); !written) {
      ::close(listen_fd);
      ::close(stopped_event);
      return errors::Fail(written.error());
    }
  }
  {
    // Must come before the main thread starts, because RegisterServiceCtrlHandlerEx and
    // SetServiceStatus refuse calls while running is false.
    std::lock_guard lock(dispatcher.mutex);
    dispatcher.running = true;
    dispatcher.handler = nullptr;
    dispatcher.root = self->root;
    dispatcher.name = self->name;
    dispatcher.stopped_event = stopped_event;
  }

  std::mutex main_mutex;
  std::condition_variable main_done;
  bool main_returned = false;
  std::thread main_thread([&, main = table[0].main] {
    main(args);
    std::lock_guard lock(main_mutex);
    main_returned = true;
    main_done.notify_all();
  });

  // Controls are answered on this thread until the service reports Stopped.
  while (true) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stopped_event, POLLIN, 0}};
    // A poll cut short, by a signal for instance, is simply repeated.
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop is looked at first, so a control that arrives together with it is not accepted.
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & POLLIN) != 0) {
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Controls are served one at a time; further clients wait in the listen queue until the
        // handler returns.
        Serve(client);
        ::close(client);
      }
    }
  }
  ::close(listen_fd);

  // The main function normally returns right after reporting Stopped; one that
  // does not is left behind, as the process is about to end.
  {
    std::unique_lock lock(main_mutex);
    // The predicate covers a main function that returned before the wait began.
    main_done.wait_for(lock, std::chrono::seconds(5), [&] { return main_returned; });
  }
  if (main_returned) {
    main_thread.join();
  } else {
    main_thread.detach();
  }
  {
    std::lock_guard lock(dispatcher.mutex);
    dispatcher.running = false;
    dispatcher.handler = nullptr;
  }
  ::close(stopped_event);
  return {};
}

Result<StatusHandle> RegisterServiceCtrlHandlerEx(std::string_view name, HandlerEx handler) {
  auto& dispatcher = TheDispatcher();
  std::lock_guard lock(dispatcher.mutex);
  if (!dispatcher.running) return errors::Fail(Win32(kErrorFailedServiceControllerConnect));
  if (!EqualFold(name, dispatcher.name)) return errors::Fail(Win32(kErrorServiceDoesNotExist));
  // A later registration replaces the earlier handler.
  dispatcher.handler = std::move(handler);
  return StatusHandle(dispatcher.name);
}

Status SetServiceStatus(const StatusHandle& handle, const ServiceStatus& status) {
  // Relies on the states being numbered without gaps from Stopped to Paused.
  if (status.current_state < kServiceStopped || status.current_state > kServicePaused) {
    return errors::Fail(Win32(kErrorInvalidParameter));
  }
  auto& dispatcher = TheDispatcher();
  std::filesystem::path root;
  int stopped_event = -1;
  {
    std::lock_guard lock(dispatcher.mutex);
    if (!dispatcher.running || !handle.IsValid() || !EqualFold(handle.Name(), dispatcher.name)) {
      return errors::Fail(Win32(kErrorInvalidHandle));
    }
    // Copied out so that the file work below does not hold the mutex and keep Serve waiting.
    root = dispatcher.root;
    stopped_event = dispatcher.stopped_event;
  }
  {
    process::internal::FileLock lock(internal::LockPath(root, handle.Name()));
    auto run = internal::ReadRun(root, handle.Name());
    // The process id belongs to the manager, so whatever the caller put in its status is replaced
    // by the recorded one, which matches start_ticks.
    auto pid = run.status.process_id;
    run.status = status;
    run.status.process_id = pid;
    if (status.current_state == kServiceStopped) run.control.clear();
    if (auto written = internal::WriteRun(root, handle.Name(), run); !written) return written;
  }
  // Signalled only after Stopped is on record. In the other order the process could end first, and
  // ObservedRun would report an aborted service.
  if (status.current_state == kServiceStopped) {
    std::uint64_t one = 1;
    (void)::write(stopped_event, &one, sizeof(one));
  }
  return {};
}

}  // namespace platform::service
