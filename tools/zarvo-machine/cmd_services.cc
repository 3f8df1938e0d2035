// Services of a machine:
//
//   service add DIR NAME IMAGE [ARGS...]   registers a service (IMAGE: its Windows path)
//   service list DIR                       one line per service: name, state, process id,
//                                          exit codes, image and arguments
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/service.h"

namespace zarvo_machine {
namespace {

namespace svc = platform::service;

int Failure(std::string_view what, const errors::Error& error) {
  fmt::print(stderr, "zarvo-machine: {}: {}\n", what, error.Message());
  return kExitFailure;
}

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

}  // namespace

int Service(std::span<const std::string_view> args) {
  if (args.size() == 2 && args[0] == "list") return List(args[1]);
  if (args.size() >= 4 && args[0] == "add") {
    svc::ServiceConfig config{std::string(args[2]), std::string(args[3]), {}};
    for (auto arg : args.subspan(4)) config.args.emplace_back(arg);
    if (auto added = svc::AddService(std::string(args[1]), config); !added) return Failure("service add", added.error());
    return kExitOk;
  }
  return UsageError("service takes add DIR NAME IMAGE [ARGS...] or list DIR");
}

}  // namespace zarvo_machine
