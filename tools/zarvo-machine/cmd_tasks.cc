// Scheduled tasks of a machine, acting as the machine's operator (SYSTEM):
//
//   tasks DIR                      one line per task, all folders: path, principal (user or group,
//                                  logon type, run level), triggers, enabled, action
//   task list DIR                  a table: each task's path, state, triggers, next run and last run
//                                  on the machine clock, last result
//   task run DIR PATH              runs a task now as its principal; prints the process id (or that
//                                  the start was queued or ignored, as its multiple-instances policy says)
//   task show DIR PATH             one task's whole definition as the Task Scheduler's XML
//   fire DIR boot|logon [USER]     runs every task with that trigger (logon: of USER, a name or
//                                  SID; default the console user) at once, without their delays;
//                                  one line per task
//   clock show DIR                 the machine clock
//   clock advance DIR DURATION     moves the machine clock on, printing each start that fell due
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/taskscheduler.h"
#include "simcontrol/clock.h"
#include "simcontrol/taskscheduler.h"
#include "task_xml.h"

namespace zarvo_machine {
namespace {

namespace ts = platform::taskscheduler;

std::string TriggerText(const ts::Trigger& trigger) {
  std::string text;
  switch (trigger.type) {
    case ts::TriggerType::Boot: text = "boot"; break;
    case ts::TriggerType::Logon: text = trigger.user_id.empty() ? "logon" : "logon:" + trigger.user_id; break;
    case ts::TriggerType::Daily: text = "daily@" + trigger.start_boundary; break;
    case ts::TriggerType::Time: text = "time@" + trigger.start_boundary; break;
  }
  if (!trigger.delay.empty()) text += "+" + trigger.delay;
  if (!trigger.enabled) text += "(disabled)";
  return text;
}

// Lists the tasks of `folder` and of every folder below it.
errors::Status ListFolder(const ts::TaskService& service, const std::string& folder) {
  ZARVO_ASSIGN_OR_RETURN(auto tasks, service.GetTasks(folder));
  for (const auto& task : tasks) {
    const auto& d = task.definition;
    std::vector<std::string> triggers;
    for (const auto& trigger : d.triggers) triggers.push_back(TriggerText(trigger));
    std::string who = d.principal.user_id.empty() ? "group:" + d.principal.group_id : d.principal.user_id;
    fmt::print("{} principal={} logon={} runlevel={} triggers=[{}] enabled={} action={}{}\n", task.path, who,
               d.principal.logon_type, d.principal.run_level, fmt::join(triggers, ","), d.settings.enabled,
               d.action ? d.action->path : "", d.action && !d.action->arguments.empty() ? " " + d.action->arguments : "");
  }
  ZARVO_ASSIGN_OR_RETURN(auto folders, service.GetFolders(folder));
  for (const auto& name : folders) {
    if (auto listed = ListFolder(service, folder == "\\" ? "\\" + name : folder + "\\" + name); !listed) return listed;
  }
  return {};
}

std::string ResultText(std::optional<std::uint32_t> result) {
  return result ? fmt::format("0x{:X}", *result) : "0x41303";  // SCHED_S_TASK_HAS_NOT_RUN
}

std::string TimeText(std::optional<platform::machine::ClockTime> time) {
  return time ? platform::machine::FormatClockTime(*time) : "N/A";
}

// Collects one row per task of `folder` and of every folder below it.
errors::Status TableRows(const std::filesystem::path& root, const ts::TaskService& service, const std::string& folder,
                         std::vector<std::vector<std::string>>& rows) {
  ZARVO_ASSIGN_OR_RETURN(auto tasks, service.GetTasks(folder));
  for (const auto& task : tasks) {
    ZARVO_ASSIGN_OR_RETURN(auto status, ts::QueryTask(root, task.path));
    std::vector<std::string> triggers;
    for (const auto& trigger : task.definition.triggers) triggers.push_back(TriggerText(trigger));
    std::string state = !task.definition.settings.enabled ? "Disabled"
                        : !status.running.empty()         ? "Running"
                        : status.queued > 0               ? "Queued"
                                                          : "Ready";
    rows.push_back({task.path, state, triggers.empty() ? "-" : fmt::format("{}", fmt::join(triggers, ",")),
                    TimeText(status.next_run), TimeText(status.last_run), ResultText(status.last_result)});
  }
  ZARVO_ASSIGN_OR_RETURN(auto folders, service.GetFolders(folder));
  for (const auto& name : folders) {
    ZARVO_RETURN_IF_ERROR(TableRows(root, service, folder == "\\" ? "\\" + name : folder + "\\" + name, rows));
  }
  return {};
}

// Prints the rows under a header, each column as wide as its widest text.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += i + 1 == row.size() ? row[i] : fmt::format("{:<{}}  ", row[i], widths[i]);
    }
    fmt::print("{}\n", line);
  }
}

int ListTable(std::string_view dir) {
  auto root = ActAsOperator(dir);
  auto service = ts::ConnectAsOperator(root);
  if (!service) return Failure("task list", service.error());
  std::vector<std::vector<std::string>> rows = {{"TASK", "STATE", "TRIGGERS", "NEXT RUN", "LAST RUN", "LAST RESULT"}};
  if (auto listed = TableRows(root, *service, "\\", rows); !listed) return Failure("task list", listed.error());
  PrintTable(rows);
  return kExitOk;
}

std::string StartText(const ts::FireResult& result) {
  if (!result.started) return fmt::format("failed: {}", result.error ? result.error->Message() : "");
  switch (result.started->state) {
    case ts::InstanceState::Queued: return "queued";
    case ts::InstanceState::Ignored: return "ignored (an instance runs)";
    case ts::InstanceState::Running: break;
  }
  return fmt::format("started pid={}", result.started->pid);
}

}  // namespace

int Tasks(std::span<const std::string_view> args) {
  if (args.size() != 1) return UsageError("tasks takes DIR");
  auto service = ts::ConnectAsOperator(std::string(args[0]));
  if (!service) return Failure("tasks", service.error());
  if (auto listed = ListFolder(*service, "\\"); !listed) return Failure("tasks", listed.error());
  return kExitOk;
}

int Task(std::span<const std::string_view> args) {
  if (args.size() == 2 && args[0] == "list") return ListTable(args[1]);
  if (args.size() != 3 || (args[0] != "run" && args[0] != "show")) {
    return UsageError("task takes list DIR, run DIR PATH or show DIR PATH");
  }
  auto service = ts::ConnectAsOperator(std::string(args[1]));
  if (!service) return Failure(args[0] == "run" ? "task run" : "task show", service.error());
  if (args[0] == "show") {
    auto task = service->GetTask(args[2]);
    if (!task) return Failure("task show", task.error());
    fmt::print("{}", TaskXml(*task));
    return kExitOk;
  }
  auto started = service->Run(args[2]);
  if (!started) return Failure("task run", started.error());
  fmt::print("{} {}\n", started->path, StartText(ts::FireResult{started->path, *started, std::nullopt}));
  return kExitOk;
}

int Fire(std::span<const std::string_view> args) {
  if (args.size() < 2 || args.size() > 3 || (args[1] != "boot" && args[1] != "logon") ||
      (args[1] == "boot" && args.size() == 3)) {
    return UsageError("fire takes DIR boot or DIR logon [USER]");
  }
  auto type = args[1] == "boot" ? ts::TriggerType::Boot : ts::TriggerType::Logon;
  auto fired = ts::FireTrigger(std::string(args[0]), type, args.size() == 3 ? args[2] : std::string_view{});
  if (!fired) return Failure("fire", fired.error());
  int code = kExitOk;
  for (const auto& result : *fired) {
    fmt::print("{} {}\n", result.path, StartText(result));
    if (!result.started) code = kExitFailure;
  }
  return code;
}

int Clock(std::span<const std::string_view> args) {
  if (args.size() == 2 && args[0] == "show") {
    auto root = ActAsOperator(args[1]);
    auto now = platform::machine::ClockNow(root);
    if (!now) return Failure("clock show", now.error());
    auto host = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*now - host);
    fmt::print("{} (host time {:+}s)\n", platform::machine::FormatClockTime(*now), ahead.count());
    return kExitOk;
  }
  if (args.size() != 3 || args[0] != "advance") return UsageError("clock takes show DIR or advance DIR DURATION");
  auto by = ts::ParseDuration(args[2]);
  if (!by) return UsageError(by.error().Message());
  auto root = ActAsOperator(args[1]);
  auto fired = ts::AdvanceClock(root, *by);
  if (!fired) return Failure("clock advance", fired.error());
  for (const auto& result : *fired) {
    fmt::print("{} {} {}\n", platform::machine::FormatClockTime(result.time), result.path, StartText(result));
  }
  auto now = platform::machine::ClockNow(root);
  if (!now) return Failure("clock advance", now.error());
  fmt::print("now {}\n", platform::machine::FormatClockTime(*now));
  return kExitOk;
}

}  // namespace zarvo_machine
