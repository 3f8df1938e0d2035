// The running applications: listing, the shutdown question, the shutdown and
// the wait for the processes that were shut down.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "pkg/file/userfolder/userfolder.h"
#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/reg/allusers.h"

namespace application {

// Asks apprpc for a client per listed user, so an entry always carries both a user and a
// connected-on-demand client; QueryAllAppsForShutdown and ShutdownAllApps rely on that and use
// both without a null check. Only a failure to list the users fails the call. Trouble with a
// single user costs that user's entry and the loop goes on. Entries keep the order in which
// reg::GetAllUsers returns the users.
errors::Result<std::vector<UIApplication>> GetAllRunningApps() {
  ZARVO_ASSIGN_OR_RETURN(auto all, reg::GetAllUsers());
  std::vector<UIApplication> apps;
  for (auto& user : all) {
    if (user.service_discovery.IsEmpty()) continue;
    // The folder comes from the user's hive: it is used only as a folder of
    // the user's own profile.
    auto client = apprpc::NewWithDatadir(user.service_discovery.String(), user.sid);
    if (!client) {
      if (client.error().Is(userfolder::kErrNotUsersOwn)) {
        logger::Printf("Skipping the discovery records of user {} ({}): {}", user.name, user.sid, client.error());
      } else if (!client.error().Is(apprpc::kErrNoRunningApp)) {
        // kErrNoRunningApp is the ordinary case of a user without a live application, so it is
        // passed over without a log line.
        logger::Printf("Warning: Failed to create app for user {}: {}", user.name, client.error());
      }
      continue;
    }
    // The user is moved from here, so this must stay the last use of it in the loop. The flags
    // stay false and the process null.
    apps.push_back({.user = std::make_shared<users::WindowsUser>(std::move(user)),
                    .client = std::make_shared<apprpc::Client>(std::move(*client))});
  }
  return apps;
}

// Shuts nothing down. The answer starts as ok without force, which is also the result when there
// is no application or when every call failed.
errors::Result<ShutdownAnswer> QueryAllAppsForShutdown() {
  ZARVO_ASSIGN_OR_RETURN(auto apps, GetAllRunningApps());
  ShutdownAnswer answer;
  for (const auto& app : apps) {
    logger::Printf("Querying app for user {}", app.user->name);
    auto reply = app.client->QueryShutdown();
    if (!reply) {
      logger::Printf("Warning: Failed to query app for user {}: {}", app.user->name, reply.error());
      continue;
    }
    const auto [ok, force] = *reply;
    // One force outweighs every refusal, including an earlier one: with ok already false, a later
    // force still gives {true, true}. Users after it are not asked.
    if (force) return ShutdownAnswer{.ok = true, .force = true};
    // A refusal sticks: true && false gives false, and a later true cannot raise it again.
    answer.ok = answer.ok && ok;
  }
  return answer;
}

// Returns just the applications that answered; one whose call failed is logged, left out and may
// still be running.
errors::Result<std::vector<UIApplication>> ShutdownAllApps() {
  ZARVO_ASSIGN_OR_RETURN(auto apps, GetAllRunningApps());
  std::vector<UIApplication> stopped;
  for (const auto& app : apps) {
    auto was_active = app.client->Shutdown();
    if (!was_active) {
      logger::Printf("Warning: Failed to shutdown app for user {}: {}", app.user->name, was_active.error());
      continue;
    }
    // The client is not handed on, as a successful Shutdown has closed its connection. The process
    // handle remains valid after that, and WaitForExit needs it.
    stopped.push_back({.user = std::make_shared<users::WindowsUser>(*app.user),
                       .was_active = *was_active,
                       .process = app.client->AppProcess()});
  }
  return stopped;
}

std::size_t WaitForExit(std::span<const UIApplication> apps, std::chrono::milliseconds limit) {
  namespace proc = platform::process;
  // One deadline covers the whole list. With a limit of 5000 ms, a first process that takes 3000
  // ms leaves about 2000 ms for the second.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t running = 0;
  for (const auto& app : apps) {
    if (!app.process || !app.process->IsValid()) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the remainder is negative and becomes 0, so later processes are still
    // polled once and count as ended if they are. The upper bound keeps a long limit from turning
    // into kInfinite.
    const auto wait_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left.count(), 0, proc::kInfinite - 1));
    auto waited = proc::WaitForSingleObject(*app.process, wait_ms);
    // A wait that fails counts as still running, the cautious reading for the caller.
    if (!waited || *waited != proc::kWaitObject0) ++running;
  }
  return running;
}

}  // namespace application
