// Runs a program as a Windows service when the service manager started it, and
// as a console program otherwise, driving it through Init, Start and Stop.
//
// Under the service manager Run changes the working folder to the folder of
// the executable, calls Init, then connects the service control dispatcher.
// The service reports start-pending and calls Start: a failing Start ends the
// service with service-specific exit code 1 (kExitStartFailed). Otherwise it
// reports running, accepting stop and shutdown; interrogate is answered with
// the current status; stop or shutdown is answered with stop-pending, then
// Stop is called on the same thread as Start: a failing Stop ends the service
// with service-specific exit code 2 (kExitStopFailed), else with exit code 0.
// Other controls are not handled.
//
// On a console Run calls Init and Start, waits for the interrupt signal
// (SIGINT, Ctrl+C), then calls Stop. The signal is caught only while Run runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::service {

// What Run tells the program about how it runs.
struct Environment {
  bool is_service = false;  // started by the service manager
};

// The program Run drives. Start and Stop run on the same thread.
class Program {
 public:
  virtual ~Program() = default;
  [[nodiscard]] virtual errors::Status Init(const Environment& env) = 0;
  [[nodiscard]] virtual errors::Status Start() = 0;
  [[nodiscard]] virtual errors::Status Stop() = 0;
};

// Service-specific exit codes of a service run by Run.
inline constexpr std::uint32_t kExitStartFailed = 1;
inline constexpr std::uint32_t kExitStopFailed = 2;

// Runs `program` (see above); `service_name` names it to the dispatcher (the
// service manager's registered name is used for the control handler, as an
// own-process service does). Returns, in this order of preference: the error
// of asking whether this is a service (nothing called), of changing the
// working folder, of Init (returned at once), of Start or of Stop, of the
// dispatcher; success otherwise. On a console an error of Start is returned
// at once, without waiting or calling Stop.
[[nodiscard]] errors::Status Run(Program& program, std::string_view service_name);

}  // namespace platform::service
