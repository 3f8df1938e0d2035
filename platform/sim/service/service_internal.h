// Internals of the simulated service manager shared by its two sides.
//
//   <root>/state/services.json                 registered services
//   <root>/state/services/<name>/status.json   the run: status, process, start arguments, control socket
//   <root>/state/services/<name>/lock          serialises changes of the run
//   <root>/state/services/<name>/output.log    the service process's standard output and error
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.h"
#include "simcontrol/service.h"

namespace platform::service::internal {

// Environment variable naming the service a process was started as.
inline constexpr const char* kServiceEnv = "ZARVO_SERVICE";

// The current run of a service, as status.json holds it.
struct Run {
  ServiceStatus status;             // as last reported
  std::uint64_t start_ticks = 0;    // of status.process_id
  std::vector<std::string> args;    // for the main function: the name, then StartService's arguments
  std::string control;              // abstract socket name of the dispatcher; empty: not listening
  bool connected = false;           // the dispatcher of this run has connected
};

// The folder of the service's run, one for all spellings of its name (the name
// folded, see wintext::FoldCase).
[[nodiscard]] std::filesystem::path ServiceDir(const std::filesystem::path& root, std::string_view name);

[[nodiscard]] Result<std::vector<ServiceConfig>> LoadConfigs(const std::filesystem::path& root);
// The registered service of that name (letter case ignored): ERROR_SERVICE_DOES_NOT_EXIST.
[[nodiscard]] Result<ServiceConfig> FindConfig(const std::filesystem::path& root, std::string_view name);

// The recorded run (a stopped one when there is none).
[[nodiscard]] Run ReadRun(const std::filesystem::path& root, std::string_view name);
[[nodiscard]] Status WriteRun(const std::filesystem::path& root, std::string_view name, const Run& run);

// The run with its state following the real process: a run whose process has
// ended without reporting Stopped reads as Stopped with ERROR_PROCESS_ABORTED.
[[nodiscard]] Run ObservedRun(const std::filesystem::path& root, std::string_view name);

// The service lock path.
[[nodiscard]] std::filesystem::path LockPath(const std::filesystem::path& root, std::string_view name);

}  // namespace platform::service::internal
