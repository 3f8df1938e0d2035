// A stand-in service program, written against platform/service.h as a Win32
// service program is written against winsvc.h.
//
//   fake_service [--exit-code N] [--no-stop] [--start-delay-ms N]
//
// Under the service manager it reports start-pending, then running (accepting
// stop and shutdown); a stop or shutdown is answered with stop-pending, then
// the service reports stopped with the service-specific exit code N (default
// 0). With --no-stop it accepts no controls but interrogate; --start-delay-ms
// keeps it start-pending that long. Each event is
// appended as one JSON line to "<its own image>.calls.jsonl": "process" (the
// command-line arguments, whether it runs as a service, its identity
// variables), "main" (the main function's arguments) and "control" (each
// control received). Started outside the service manager it records
// "process" and exits with code 2.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/service.h"

namespace {

namespace svc = platform::service;

std::mutex record_mutex;

void Record(nlohmann::ordered_json line) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::lock_guard lock(record_mutex);
  std::ofstream(exe.string() + ".calls.jsonl", std::ios::app) << line.dump() << "\n";
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::uint32_t exit_code = 0;
  bool accept_stop = true;
  int start_delay_ms = 0;
  svc::StatusHandle handle;
  svc::ServiceStatus status;
} state;

void Report(std::uint32_t current_state, std::uint32_t accepted, std::uint32_t win32_exit = 0,
            std::uint32_t specific_exit = 0) {
  state.status.current_state = current_state;
  state.status.controls_accepted = accepted;
  state.status.win32_exit_code = win32_exit;
  state.status.service_specific_exit_code = specific_exit;
  (void)svc::SetServiceStatus(state.handle, state.status);
}

std::uint32_t Handler(std::uint32_t control, std::uint32_t /*event_type*/) {
  Record({{"event", "control"}, {"control", control}});
  switch (control) {
    case svc::kServiceControlStop:
    case svc::kServiceControlShutdown: {
      std::lock_guard lock(state.mutex);
      Report(svc::kServiceStopPending, 0);
      state.stop = true;
      state.changed.notify_all();
      return svc::kNoError;
    }
    case svc::kServiceControlInterrogate:
      (void)svc::SetServiceStatus(state.handle, state.status);
      return svc::kNoError;
    default:
      return svc::kErrorCallNotImplemented;
  }
}

void ServiceMain(const std::vector<std::string>& args) {
  Record({{"event", "main"}, {"args", args}});
  auto handle = svc::RegisterServiceCtrlHandlerEx(args.at(0), Handler);
  if (!handle) {
    Record({{"event", "error"}, {"error", handle.error().Message()}});
    return;
  }
  std::unique_lock lock(state.mutex);
  state.handle = *handle;
  Report(svc::kServiceStartPending, 0);
  if (state.start_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(state.start_delay_ms));
  auto accepted = state.accept_stop ? svc::kServiceAcceptStop | svc::kServiceAcceptShutdown : 0;
  Report(svc::kServiceRunning, accepted);
  state.changed.wait(lock, [] { return state.stop; });
  auto exit_code = state.exit_code;
  Report(svc::kServiceStopped, 0, exit_code == 0 ? 0 : svc::kErrorServiceSpecificError, exit_code);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--exit-code" && i + 1 < args.size()) state.exit_code = std::atoi(args[++i].c_str());
    if (args[i] == "--no-stop") state.accept_stop = false;
    if (args[i] == "--start-delay-ms" && i + 1 < args.size()) state.start_delay_ms = std::atoi(args[++i].c_str());
  }
  auto as_service = svc::IsRunningAsService();
  Record({{"event", "process"},
          {"args", args},
          {"service", as_service.value_or(false)},
          {"sid", EnvOrEmpty("ZARVO_SID")},
          {"elevated", EnvOrEmpty("ZARVO_ELEVATED")},
          {"session", EnvOrEmpty("ZARVO_SESSION")}});
  if (!as_service.value_or(false)) return 2;
  auto dispatched = svc::StartServiceCtrlDispatcher({{"FakeService", ServiceMain}});
  if (!dispatched) Record({{"event", "error"}, {"error", dispatched.error().Message()}});
  return 0;
}
