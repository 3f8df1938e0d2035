// The simulated machine's Task Scheduler as its operator drives it, for
// tools and tests: a connection as SYSTEM and the firing of boot and logon
// triggers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/taskscheduler.h"

namespace platform::taskscheduler {

// A connection to the machine at `root` acting as SYSTEM, as the machine's
// operator does.
[[nodiscard]] Result<TaskService> ConnectAsOperator(const std::filesystem::path& root);

// What firing a trigger did to one task.
struct FireResult {
  std::string path;
  std::optional<RunningTask> started;  // set on success
  std::optional<errors::Error> error;  // set on failure
};

// Fires the boot trigger, or the logon of `user` (a SID or account name), on
// the machine at `root`: runs every task with an enabled matching trigger
// (boot; logon of that user or of any user) as its principal (a group task as
// the user who logs on). Delays are not waited for. Fails only when the store
// or the user cannot be read.
[[nodiscard]] Result<std::vector<FireResult>> FireTrigger(const std::filesystem::path& root, TriggerType type,
                                                          std::string_view user = {});

}  // namespace platform::taskscheduler
