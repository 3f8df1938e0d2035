// Services of a machine:
//
//   service add DIR NAME IMAGE [ARGS...]   registers a service (IMAGE: its Windows path)
//   service list DIR                       one line per service: name, state, process id,
//                                          exit codes, image and arguments
//   service start DIR NAME                 starts it through the service manager (as SYSTEM)
//   service stop DIR NAME                  sends it the stop control and waits until it stopped
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "commands.h"
#include "platform/service.h"
#include "simcontrol/service.h"

namespace zarvo_machine {
namespace {

namespace svc = platform::service;

std::string_view StateName(std::uint32_t state) {
  switch (state) {
    case svc::kServiceStopped: return "STOPPED";
    case svc::kServiceStartPending: return "START_PENDING";
    case svc::kServiceStopPending: return "STOP_PENDING";
    case svc::kServiceRunning: return "RUNNING";
    case svc::kServiceContinuePending: return "CONTINUE_PENDING";
    case svc::kServicePausePending: return "PAUSE_PENDING";
    case svc::kServicePaused: return "PAUSED";
    default: return "UNKNOWN";
  }
}

int List(std::string_view dir) {
  auto services = svc::ListServices(std::string(dir));
  if (!services) return Failure("service list", services.error());
  for (const auto& [config, status] : *services) {
    fmt::print("{} {} pid={} exit={}/{} image={} args=[{}]\n", config.name, StateName(status.current_state),
               status.process_id, status.win32_exit_code, status.service_specific_exit_code, config.image_path,
               fmt::join(config.args, " "));
  }
  return kExitOk;
}

// Starts or stops the service NAME as the machine's operator; a stop waits up
// to 30 s for the service to report Stopped.
int Control(std::string_view verb, std::string_view dir, std::string_view name) {
  ActAsOperator(dir);
  const std::string what = fmt::format("service {}", verb);
  auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
  if (!manager) return Failure(what, manager.error());
  auto service = svc::OpenService(*manager, name, svc::kServiceAllAccess);
  if (!service) return Failure(what, service.error());
  if (verb == "start") {
    if (auto started = svc::StartService(*service); !started) return Failure(what, started.error());
    return kExitOk;
  }
  if (auto stopping = svc::ControlService(*service, svc::kServiceControlStop); !stopping) {
    return Failure(what, stopping.error());
  }
  for (int i = 0; i < 300; ++i) {
    auto status = svc::QueryServiceStatus(*service);
    if (!status) return Failure(what, status.error());
    if (status->current_state == svc::kServiceStopped) return kExitOk;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Failure(what, errors::Errorf("{} did not stop within 30 s", name));
}

}  // namespace

int Service(std::span<const std::string_view> args) {
  if (args.size() == 2 && args[0] == "list") return List(args[1]);
  if (args.size() >= 4 && args[0] == "add") {
    svc::ServiceConfig config{std::string(args[2]), std::string(args[3]), {}};
    for (auto arg : args.subspan(4)) config.args.emplace_back(arg);
    if (auto added = svc::AddService(std::string(args[1]), config); !added) return Failure("service add", added.error());
    return kExitOk;
  }
  if (args.size() == 3 && (args[0] == "start" || args[0] == "stop")) return Control(args[0], args[1], args[2]);
  return UsageError("service takes add DIR NAME IMAGE [ARGS...], list DIR, start DIR NAME or stop DIR NAME");
}

}  // namespace zarvo_machine
