/*
 * Starts the application after an update, either once through the launch package or for each
 * listed user. For the user this process runs as, a direct start without elevation is tried first;
 * other users, and a direct start that failed, go through a scheduled task run for that user.
 * Failures in the per-user path are logged and do not stop the loop.
 */
#include "update/windows/zarvoupdate/startapps/startapps.h"

#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/launch/events.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"

namespace startapps {

errors::Status DoLaunch(bool with_active_window) {
  // The updater's launch steps share one event template.
  auto event = launch::events::Template().Duration();
  auto launched = launch::LaunchApplication(with_active_window);
  if (!launched) {
    // The event is committed on failure only; a launch that succeeds reports nothing.
    event.CheckError(launched.error());
    event.Commit();
  }
  return launched;
}

namespace {

// The direct, de-elevated start from this process.
bool StartCurrent(const application::UIApplication& app) {
  const std::vector<std::string> args{app.was_active ? "--active" : ""};
  auto started = launch::RunAsUnAdmin(executable::CurrentExe(), args);
  if (!started) {
    logger::Printf("Failed to start for current user {}: {}", quote::Quote(app.user->name), started.error());
  }
  return started.has_value();
}

}  // namespace

void LaunchForUsers(std::span<const application::UIApplication> apps) {
  for (const auto& app : apps) {
    if (!app.user) continue;
    // Only a direct start that worked ends the turn here; after a failed one the user's task is
    // the fallback.
    if (app.current && StartCurrent(app)) continue;
    if (app.was_active) {
      if (auto run = tasks::ExecuteForUser(tasks::kTaskStart, *app.user); !run) {
        logger::Printf("Failed to start for user {}: {}", quote::Quote(app.user->name), run.error());
      }
    } else if (auto run = tasks::ExecuteForUser(tasks::kTaskStartToTray, *app.user); !run) {
      logger::Printf("Failed to start to tray for user {}: {}", quote::Quote(app.user->name), run.error());
    }
  }
}

}  // namespace startapps
