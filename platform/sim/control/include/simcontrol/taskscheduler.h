// The simulated machine's Task Scheduler as its operator drives it, for
// tools and tests: a connection as SYSTEM, the firing of boot and logon
// triggers, the machine clock's advance (which fires time and daily
// triggers, delayed starts and restarts, and ends runs past their time
// limit) and the record of a task's runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/taskscheduler.h"
#include "simcontrol/clock.h"

namespace platform::taskscheduler {

// A connection to the machine at `root` acting as SYSTEM, as the machine's
// operator does.
[[nodiscard]] Result<TaskService> ConnectAsOperator(const std::filesystem::path& root);

// What firing a trigger did to one task.
struct FireResult {
  std::string path;
  std::optional<RunningTask> started;  // set on success (running, queued or ignored)
  std::optional<errors::Error> error;  // set on failure
  machine::ClockTime time{};           // the machine time it fired at
};

// Fires the boot trigger, or the logon of `user` (a SID or account name), on
// the machine at `root`: runs every task with an enabled matching trigger
// (boot; logon of that user or of any user) as its principal (a group task as
// the user who logs on, when a member). Delays are not waited for. Fails only
// when the store or the user cannot be read.
[[nodiscard]] Result<std::vector<FireResult>> FireTrigger(const std::filesystem::path& root, TriggerType type,
                                                          std::string_view user = {});

// Advances the machine clock by `by` and fires, in time order, everything
// that falls due on the way: time triggers at their start, daily triggers
// every DaysInterval days at their start plus a random delay within
// RandomDelay (drawn once per occurrence), delayed boot and logon starts,
// restarts of failed runs; runs still alive past their start plus the
// task's execution time limit are terminated. The clock reads each firing's
// time while it fires. A group task runs for each logged-on member. Returns
// what fired, in order. A negative `by`, or a store or record that cannot
// be read: an error, the clock unchanged.
[[nodiscard]] Result<std::vector<FireResult>> AdvanceClock(const std::filesystem::path& root,
                                                           std::chrono::milliseconds by);

// A duration: ISO 8601 ("PT90S", "P1DT2H", "PT1H30M") or a number with one
// unit s, m, h or d ("90s", "15m"). Anything else: an error.
[[nodiscard]] Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// A task's runs as the Task Scheduler reports them.
struct TaskStatus {
  std::optional<machine::ClockTime> last_run;
  std::optional<std::uint32_t> last_result;  // the exit code or an HRESULT (0x41306: terminated)
  std::vector<std::uint32_t> running;        // process ids of its runs alive
  std::size_t queued = 0;                    // starts queued or waiting for their time
  std::optional<machine::ClockTime> next_run;  // the next time a trigger, delay or restart fires it
};

// The runs of the task at `path` (terminating any past its time limit first).
// A missing task: kHresultFileNotFound.
[[nodiscard]] Result<TaskStatus> QueryTask(const std::filesystem::path& root, std::string_view path);

}  // namespace platform::taskscheduler
