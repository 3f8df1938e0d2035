/*
 * Queries and starts services by name through the platform layer's service manager calls.
 * EnsureStartedService works in a fixed order: connect, read the state, let internal::NeedsStart
 * decide, then start. No state is kept between calls, and the service may change between the query
 * and the start. A failing step ends the operation with its own error, except for the one start
 * error that EnsureStartedService counts as success.
 */
#include "pkg/process/windowsservices/windowsservices.h"

#include <string>
#include <vector>

#include "pkg/process/windowsservices/windowsservices_internal.h"
#include "platform/service.h"

namespace windowsservices {

namespace svc = platform::service;

namespace internal {

errors::Result<bool> NeedsStart(std::uint32_t state) {
  switch (state) {
    case svc::kServiceStopped:
    case svc::kServiceStopPending:
    case svc::kServicePausePending:
    case svc::kServicePaused:
      return true;
    case svc::kServiceStartPending:
    case svc::kServiceRunning:
    case svc::kServiceContinuePending:
      return false;
    // Numbers from the system arrive here unchecked; one such as 0 or 8 becomes an error instead
    // of being taken for a state that needs a start or none.
    default:
      return errors::Failf("Uhandled service state: {}", state);
  }
}

}  // namespace internal

namespace {

errors::Result<std::uint32_t> queryServiceState(const svc::Manager& manager, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto service, svc::OpenService(manager, name, svc::kServiceAllAccess));
  ZARVO_ASSIGN_OR_RETURN(auto status, svc::QueryServiceStatus(service));
  return status.current_state;
}

errors::Status startService(const svc::Manager& manager, std::string_view name,
                            const std::vector<std::string>& args) {
  // Opens the service a second time: the handle used for the query was local to queryServiceState,
  // so the two steps share only the manager connection.
  ZARVO_ASSIGN_OR_RETURN(auto service, svc::OpenService(manager, name, svc::kServiceAllAccess));
  return svc::StartService(service, args);
}

}  // namespace

errors::Result<std::uint32_t> QueryServiceState(std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto manager, svc::OpenSCManager(svc::kScManagerAllAccess));
  return queryServiceState(manager, name);
}

errors::Result<bool> IsServiceRunning(std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto state, QueryServiceState(name));
  // StartPending and ContinuePending give false here, yet NeedsStart asks for no start in them, so
  // false does not imply that EnsureStartedService would act.
  return state == svc::kServiceRunning;
}

errors::Status EnsureStartedService(std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto manager, svc::OpenSCManager(svc::kScManagerAllAccess));
  ZARVO_ASSIGN_OR_RETURN(auto state, queryServiceState(manager, name));
  ZARVO_ASSIGN_OR_RETURN(auto start, internal::NeedsStart(state));
  if (!start) return {};
  auto started = startService(manager, name, {});
  // Another caller's start came between the query and ours: the service was
  // started, which is all this asks for.
  if (!started && started.error().Code() == svc::kErrorServiceAlreadyRunning) return {};
  return started;
}

}  // namespace windowsservices
