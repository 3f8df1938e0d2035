/*
 * Starts already registered scheduled tasks by name. Execute and ExecuteForUser turn a Task into a
 * path under kTaskRoot through InRoot, the latter by way of NameWithUser, and both hand it to Run,
 * which opens a new connection for each call. InitTaskRoot must have set kTaskRoot before either
 * is called.
 */
#include "update/windows/zarvoupdate/tasks/tasks.h"

#include <chrono>

#include "pkg/durationtext/durationtext.h"
#include "pkg/logger/logger.h"
#include "pkg/winsid/winsid.h"
#include "platform/taskscheduler.h"
#include "whitelabels/whitelabel.h"

namespace tasks {
namespace {

namespace ts = platform::taskscheduler;

// Connects, gets the task at `path` and runs it now as its own principal.
errors::Status Run(const std::string& path) {
  ZARVO_ASSIGN_OR_RETURN(auto service, ts::Connect());
  auto task = service.GetTask(path);
  if (!task) {
    if (ts::IsNotFound(task.error())) {
      logger::Printf("Task not found: {}", path);
    } else {
      logger::Printf("Could not get task: {} {}", path, task.error());
    }
    return errors::Fail(task.error());
  }
  // Times only the start request; the task itself may still be running when this returns.
  auto start = std::chrono::steady_clock::now();
  auto running = service.Run(task->path);
  auto elapsed = durationtext::FormatDuration(std::chrono::steady_clock::now() - start);
  if (!running) {
    logger::Printf("Task {} failed to start after {} with error: {}", path, elapsed, running.error());
    return errors::Fail(running.error());
  }
  logger::Printf("Task {} started in {}", path, elapsed);
  return {};  // the running instance is not kept; the connection closes here
}

std::string InRoot(const std::string& name) {
  // An empty root would give \\Maintain, a path outside the brand folder, so this stops before any
  // lookup.
  if (kTaskRoot.empty()) errors::Panicf("tasks: TASK_ROOT is not set");
  return "\\" + kTaskRoot + "\\" + name;
}

}  // namespace

std::string kTaskRoot;

void InitTaskRoot(const whitelabels::Whitelabel& brand) { kTaskRoot = brand.DataFolderName(); }

// The empty check matters because substr(1) on an empty string throws; "-maintain" gives
// "maintain".
std::string Task::ZarvoUpdateArg() const { return argument.empty() ? std::string() : argument.substr(1); }

errors::Result<std::string> Task::NameWithUser(const users::WindowsUser& user) const {
  if (systemwide) return name;
  ZARVO_RETURN_IF_ERROR(winsid::Validate(user.sid));
  return user.sid + "\\" + name;
}

errors::Status Execute(const Task& task) { return Run(InRoot(task.name)); }

errors::Status ExecuteForUser(const Task& task, const users::WindowsUser& user) {
  ZARVO_ASSIGN_OR_RETURN(auto name, task.NameWithUser(user));
  return Run(InRoot(name));
}

}  // namespace tasks
