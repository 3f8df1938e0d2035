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
    default:
      return errors::Failf("Uhandled service state: {}", state);
  }
}

}  // namespace internal

namespace {

errors::Result<std::uint32_t> queryServiceState(const svc::Manager& manager, std::string_view name) {
  auto service = svc::OpenService(manager, name, svc::kServiceAllAccess);
  if (!service) return errors::Fail(service.error());
  auto status = svc::QueryServiceStatus(*service);
  if (!status) return errors::Fail(status.error());
  return status->current_state;
}

errors::Status startService(const svc::Manager& manager, std::string_view name,
                            const std::vector<std::string>& args) {
  auto service = svc::OpenService(manager, name, svc::kServiceAllAccess);
  if (!service) return errors::Fail(service.error());
  return svc::StartService(*service, args);
}

}  // namespace

errors::Result<std::uint32_t> QueryServiceState(std::string_view name) {
  auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
  if (!manager) return errors::Fail(manager.error());
  return queryServiceState(*manager, name);
}

errors::Result<bool> IsServiceRunning(std::string_view name) {
  auto state = QueryServiceState(name);
  if (!state) return errors::Fail(state.error());
  return *state == svc::kServiceRunning;
}

errors::Status EnsureStartedService(std::string_view name) {
  auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
  if (!manager) return errors::Fail(manager.error());
  auto state = queryServiceState(*manager, name);
  if (!state) return errors::Fail(state.error());
  auto start = internal::NeedsStart(*state);
  if (!start) return errors::Fail(start.error());
  if (!*start) return {};
  auto started = startService(*manager, name, {});
  // Another caller's start came between the query and ours: the service was
  // started, which is all this asks for.
  if (!started && started.error().Code() == svc::kErrorServiceAlreadyRunning) return {};
  return started;
}

}  // namespace windowsservices
