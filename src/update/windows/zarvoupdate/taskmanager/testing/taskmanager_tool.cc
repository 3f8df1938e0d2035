// Test helper run on a simulated machine from the updater's install root, as
// the updater runs the task manager:
//
//   taskmanager_tool <result file> ensure-all-users   EnsureAllTasksForAllUsers
//   taskmanager_tool <result file> delete-all         DeleteAllTasks
//
// Writes one JSON object to the result file (a host path): "error" (the
// error's text, "" on success) and "log" (the lines logged meanwhile).
// Exits with 0, 1 on error, 2 on bad usage.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "whitelabels/current.h"
#include "testing/tool_result.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view mode = argv[2];
  const testing_support::CapturedLog log;
  tasks::InitTaskRoot(whitelabels::CurrentConfig());

  errors::Status status;
  if (mode == "ensure-all-users") {
    status = taskmanager::EnsureAllTasksForAllUsers();
  } else if (mode == "delete-all") {
    status = taskmanager::DeleteAllTasks();
  } else {
    return 2;
  }
  nlohmann::ordered_json result = {{"error", status ? "" : status.error().Message()}, {"log", log.Lines()}};
  testing_support::WriteResult(argv[1], result);
  return status ? 0 : 1;
}
