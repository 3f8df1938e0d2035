#include "update/windows/zarvoupdate/startapps/startapps.h"

#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/launch/events.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"

namespace startapps {

errors::Status DoLaunch(bool withActiveWindow) {
  // The updater's launch steps share one event template.
  auto event = launch::events::Template().Duration();
  auto launched = launch::LaunchApplication(withActiveWindow);
  if (!launched) {
    event.CheckError(launched.error());
    event.Commit();
  }
  return launched;
}

namespace {

// The direct, de-elevated start from this process.
bool startCurrent(const application::UIApplication& app) {
  const std::vector<std::string> args{app.WasActive ? "--active" : ""};
  auto started = launch::RunAsUnAdmin(executable::CurrentExe(), args);
  if (!started) logger::Printf("Failed to start for current user {}: {}", app.User->Name, started.error());
  return started.has_value();
}

}  // namespace

void LaunchForUsers(std::span<const application::UIApplication> apps) {
  for (const auto& app : apps) {
    if (!app.User) continue;
    if (app.Current && startCurrent(app)) continue;
    if (app.WasActive) {
      if (auto run = tasks::ExecuteForUser(tasks::Task_Start, *app.User); !run) {
        logger::Printf("Failed to start for user {}: {}", app.User->Name, run.error());
      }
    } else if (auto run = tasks::ExecuteForUser(tasks::Task_StartToTray, *app.User); !run) {
      logger::Printf("Failed to start to tray for user {}: {}", app.User->Name, run.error());
    }
  }
}

}  // namespace startapps
