// Windows services, both sides, shaped like winsvc.h.
//
// The manager side (OpenSCManager, OpenService, QueryServiceStatus,
// StartService, ControlService) is what a program uses to look at and drive a
// service. The service side (StartServiceCtrlDispatcher,
// RegisterServiceCtrlHandlerEx, SetServiceStatus) is what the service program
// itself uses; a program written against it fits Win32 as it stands.
//
// On the simulated machine services are registered in
// <root>/state/services.json (zarvo-machine service add). StartService really
// starts the image as SYSTEM in session 0; the service process reports its
// status into <root>/state/services/<name>/status.json and receives controls
// on a local socket named there. The state follows the real process: a service
// whose process has ended without reporting Stopped is Stopped with
// ERROR_PROCESS_ABORTED, as the Windows service manager reports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace platform::service {

using errors::Result;
using errors::Status;

// Service states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Controls and the controls a service accepts.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

// Access rights.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

// Win32 codes of this module besides those of win32_error.h.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr std::uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t kErrorProcessAborted = 1067;
inline constexpr std::uint32_t kErrorServiceExists = 1073;

// SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = kServiceStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;  // 0 when stopped
};

// ---- Manager side ----

// A connection to the service manager (SC_HANDLE of OpenSCManager); closed
// when destroyed.
class Manager {
 public:
  Manager() = default;
  [[nodiscard]] bool IsValid() const { return !root_.empty(); }
  [[nodiscard]] std::uint32_t Access() const { return access_; }

  // Backend use only.
  Manager(std::filesystem::path root, std::uint32_t access) : root_(std::move(root)), access_(access) {}
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::uint32_t access_ = 0;
};

// An open service (SC_HANDLE of OpenService); closed when destroyed.
class Service {
 public:
  Service() = default;
  [[nodiscard]] bool IsValid() const { return !name_.empty(); }
  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] std::uint32_t Access() const { return access_; }

  // Backend use only.
  Service(std::filesystem::path root, std::string name, std::uint32_t access)
      : root_(std::move(root)), name_(std::move(name)), access_(access) {}
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string name_;
  std::uint32_t access_ = 0;
};

// OpenSCManager on the local machine. Rights beyond connect, enumerate and
// reading need an elevated or SYSTEM caller (ERROR_ACCESS_DENIED).
[[nodiscard]] Result<Manager> OpenSCManager(std::uint32_t access);

// OpenService by name (letter case ignored). No such service:
// ERROR_SERVICE_DOES_NOT_EXIST (1060); rights beyond query, interrogate and
// reading without an elevated or SYSTEM caller: ERROR_ACCESS_DENIED.
[[nodiscard]] Result<Service> OpenService(const Manager& manager, std::string_view name,
                                          std::uint32_t access);

// QueryServiceStatusEx. Needs kServiceQueryStatus (else ERROR_ACCESS_DENIED).
[[nodiscard]] Result<ServiceStatus> QueryServiceStatus(const Service& service);

// StartService: starts the image as SYSTEM in session 0 with its registered
// arguments; `args` go to the service's main function after the service name.
// Returns once the service process has connected its control dispatcher.
// Needs kServiceStart (else ERROR_ACCESS_DENIED). Running or pending:
// ERROR_SERVICE_ALREADY_RUNNING (1056); the image cannot start: its error; the
// process ends before connecting: ERROR_PROCESS_ABORTED; no connection within
// the start time-out (30 s): ERROR_SERVICE_REQUEST_TIMEOUT and the process is
// ended.
[[nodiscard]] Status StartService(const Service& service, const std::vector<std::string>& args = {});

// ControlService with stop, shutdown or interrogate: delivers the control to
// the service's handler and returns the status the service reports after it.
// Needs kServiceStop for stop and shutdown, kServiceInterrogate for
// interrogate (else ERROR_ACCESS_DENIED). Not running:
// ERROR_SERVICE_NOT_ACTIVE; pending: ERROR_SERVICE_CANNOT_ACCEPT_CTRL; a
// control it does not accept: ERROR_INVALID_SERVICE_CONTROL; another control
// code: ERROR_INVALID_PARAMETER; no answer within 30 s:
// ERROR_SERVICE_REQUEST_TIMEOUT; a handler's error code: that code.
[[nodiscard]] Result<ServiceStatus> ControlService(const Service& service, std::uint32_t control);

// ---- Service side (the service program) ----

// True when this process was started by the service manager as a service
// (svc.IsWindowsService). Fails only on an unreadable service record.
[[nodiscard]] Result<bool> IsRunningAsService();

// The service's main function: args[0] is the service name, then the
// arguments given to StartService.
using ServiceMain = std::function<void(const std::vector<std::string>& args)>;

struct ServiceTableEntry {
  std::string name;
  ServiceMain main;
};

// StartServiceCtrlDispatcher: connects to the service manager, runs the
// (first) entry's main function on a thread of its own and delivers controls
// to the registered handler on the calling thread, until the service reports
// kServiceStopped; then returns. Not started as a service:
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063).
[[nodiscard]] Status StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table);

// HandlerEx: answers a control; kNoError when handled,
// kErrorCallNotImplemented when not.
using HandlerEx = std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type)>;

// SERVICE_STATUS_HANDLE.
class StatusHandle {
 public:
  StatusHandle() = default;
  [[nodiscard]] bool IsValid() const { return !name_.empty(); }
  // Backend use only.
  explicit StatusHandle(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// RegisterServiceCtrlHandlerEx: the handler of the running service `name`
// (from its main function). Not this process's service:
// ERROR_SERVICE_DOES_NOT_EXIST; no dispatcher running:
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
[[nodiscard]] Result<StatusHandle> RegisterServiceCtrlHandlerEx(std::string_view name, HandlerEx handler);

// SetServiceStatus: records the service's status for the manager (the
// process id is filled in). An invalid handle: ERROR_INVALID_HANDLE; an
// unknown state: ERROR_INVALID_PARAMETER. Reporting kServiceStopped ends the
// dispatcher.
[[nodiscard]] Status SetServiceStatus(const StatusHandle& handle, const ServiceStatus& status);

}  // namespace platform::service
