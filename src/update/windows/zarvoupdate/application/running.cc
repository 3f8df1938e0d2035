// The running applications: listing, the shutdown question, the shutdown.
#include <fmt/format.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/reg/allusers.h"

namespace application {

errors::Result<std::vector<UIApplication>> GetAllRunningApps() {
  ZARVO_ASSIGN_OR_RETURN(auto all, reg::GetAllUsers());
  std::vector<UIApplication> apps;
  for (auto& user : all) {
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
  ZARVO_ASSIGN_OR_RETURN(auto apps, GetAllRunningApps());
  ShutdownAnswer answer;
  for (const auto& app : apps) {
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
  ZARVO_ASSIGN_OR_RETURN(auto apps, GetAllRunningApps());
  std::vector<UIApplication> stopped;
  for (const auto& app : apps) {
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
