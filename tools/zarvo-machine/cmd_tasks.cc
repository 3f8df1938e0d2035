// Scheduled tasks of a machine, acting as the machine's operator (SYSTEM):
//
//   tasks DIR                      one line per task, all folders: path, principal (user or group,
//                                  logon type, run level), triggers, enabled, action
//   task run DIR PATH              runs a task now as its principal; prints the process id
//   fire DIR boot|logon [USER]     runs every task with that trigger (logon: of USER, a name or
//                                  SID; default the console user); one line per task
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/taskscheduler.h"
#include "simcontrol/taskscheduler.h"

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

}  // namespace

int Tasks(std::span<const std::string_view> args) {
  if (args.size() != 1) return UsageError("tasks takes DIR");
  auto service = ts::ConnectAsOperator(std::string(args[0]));
  if (!service) return Failure("tasks", service.error());
  if (auto listed = ListFolder(*service, "\\"); !listed) return Failure("tasks", listed.error());
  return kExitOk;
}

int Task(std::span<const std::string_view> args) {
  if (args.size() != 3 || args[0] != "run") return UsageError("task takes run DIR PATH");
  auto service = ts::ConnectAsOperator(std::string(args[1]));
  if (!service) return Failure("task run", service.error());
  auto started = service->Run(args[2]);
  if (!started) return Failure("task run", started.error());
  fmt::print("{} started pid={}\n", started->path, started->pid);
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
    if (result.started) {
      fmt::print("{} started pid={}\n", result.path, result.started->pid);
    } else {
      fmt::print("{} failed: {}\n", result.path, result.error ? result.error->Message() : "");
      code = kExitFailure;
    }
  }
  return code;
}

}  // namespace zarvo_machine
