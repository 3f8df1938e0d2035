// The shadow-copy service's stop.
#include "pkg/logger/logger.h"
#include "platform/service.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

namespace uninstall {

namespace svc = platform::service;

// The manager's and the service's handles close when they go out of scope,
// on every way out.
errors::Status StopOtherServices() {
  auto event = client::StatsTemplate().Duration();
  const std::string name = whitelabels::CurrentConfig().WindowsVSSServiceName();
  // The early returns below leave only this lambda, so CommitIfError still runs on every path and
  // both handles are already closed by then.
  [&] {
    auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
    if (!manager) {
      logger::Printf("Unable to connect to service manager. will not query for or stopp vss service {}",
                     manager.error());
      return;
    }
    auto service = svc::OpenService(*manager, name, svc::kServiceAllAccess);
    if (!service) {
      logger::Printf("Unable to connect to {} service: {}", name, service.error());
      return;
    }
    // A failed query and a stopped service both end quietly here, without a log line. Any other
    // state goes on to the stop control, a service that is still starting or already stopping
    // included.
    auto status = svc::QueryServiceStatus(*service);
    if (!status || status->current_state == svc::kServiceStopped) return;
    if (auto stopped = svc::ControlService(*service, svc::kServiceControlStop); !stopped) {
      logger::Printf("Unable to stop {} service: {}", name, stopped.error());
    }
  }();
  event.CommitIfError();
  return {};
}

}  // namespace uninstall
