// The applications after the apply: the pending ones started again, and the
// health check of the running ones.
#include "pkg/logger/logger.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"
#include "update/windows/zarvoupdate/startapps/startapps.h"

namespace maintenance {

errors::Status startAllPendingApps(const Environment& env) {
  auto pending = application::Take(*env.brand);
  if (!pending) {
    // No list of pending apps is the usual case of nothing to start, so it counts as success;
    // other load errors are returned.
    if (platform::IsNotExist(pending.error())) return {};
    return errors::Fail(pending.error().Wrap("failed to load pending apps"));
  }
  startapps::LaunchForUsers(pending->apps);
  // Comes after the launch: the apps have been handed over by then, so a failure here is logged
  // and the step still succeeds.
  if (auto discarded = application::Discard(*env.brand, *pending); !discarded) {
    logger::Printf("failed to clean up pending apps file: {}", discarded.error());
  }
  return {};
}

// The first app that returns an error ends the check with that error, and later apps are not
// asked. With no app running it passes.
errors::Status CheckAppHealth(const Environment& env) {
  ZARVO_ASSIGN_OR_RETURN(auto apps, application::GetAllRunningApps());
  for (auto& app : apps) {
    // Has to precede the Version call, whose wait it limits.
    app.client->SetCallTimeout(env.app_call_timeout);
    ZARVO_ASSIGN_OR_RETURN(const auto version, app.client->Version());
    logger::Printf("App version={} running and responding", version);
  }
  return {};
}

}  // namespace maintenance
