// The running applications: listing, the shutdown question, the shutdown.
#include <fmt/format.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/reg/allusers.h"

namespace application {

errors::Result<std::vector<UIApplication>> GetAllRunningApps() {
  auto all = reg::GetAllUsers();
  if (!all) return errors::Fail(all.error());
  std::vector<UIApplication> apps;
  for (auto& user : *all) {
    if (user.ServiceDiscovery.IsEmpty() || !fsutil::PathIsDir(user.ServiceDiscovery)) continue;
    auto client = apprpc::NewWithDatadir(user.ServiceDiscovery.String(), user.SID);
    if (!client) {
      if (!client.error().Is(apprpc::ErrNoRunningApp)) {
        logger::Printf("Warning: Failed to create app for user {}: {}", user.Name, client.error());
      }
      continue;
    }
    apps.push_back({.User = std::make_shared<users::WindowsUser>(std::move(user)),
                    .Client = std::make_shared<apprpc::Client>(std::move(*client))});
  }
  return apps;
}

errors::Result<ShutdownAnswer> QueryAllAppsForShutdown() {
  auto apps = GetAllRunningApps();
  if (!apps) return errors::Fail(apps.error());
  ShutdownAnswer answer;
  for (const auto& app : *apps) {
    logger::Printf("Querying app for user {}", app.User->Name);
    auto reply = app.Client->QueryShutdown();
    if (!reply) {
      logger::Printf("Warning: Failed to query app for user {}: {}", app.User->Name, reply.error());
      continue;
    }
    const auto [ok, force] = *reply;
    if (force) return ShutdownAnswer{.Ok = true, .Force = true};
    answer.Ok = answer.Ok && ok;
  }
  return answer;
}

errors::Result<std::vector<UIApplication>> ShutdownAllApps() {
  auto apps = GetAllRunningApps();
  if (!apps) return errors::Fail(apps.error());
  std::vector<UIApplication> stopped;
  for (const auto& app : *apps) {
    auto wasActive = app.Client->Shutdown();
    if (!wasActive) {
      logger::Printf("Warning: Failed to shutdown app for user {}: {}", app.User->Name, wasActive.error());
      continue;
    }
    stopped.push_back({.User = std::make_shared<users::WindowsUser>(*app.User), .WasActive = *wasActive});
  }
  return stopped;
}

}  // namespace application
