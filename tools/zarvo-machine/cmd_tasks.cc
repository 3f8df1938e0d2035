// Scheduled tasks of a machine, acting as the machine's operator (SYSTEM):
//
//   tasks DIR                      one line per task, all folders: path, principal (user or group,
//                                  logon type, run level), triggers, enabled, action
//   task run DIR PATH              runs a task now as its principal; prints the process id
//   task show DIR PATH             one task's whole definition: registration info, principal,
//                                  every setting, every trigger with all its fields, the action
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

const char* TriggerTypeName(ts::TriggerType type) {
  switch (type) {
    case ts::TriggerType::Boot: return "boot";
    case ts::TriggerType::Logon: return "logon";
    case ts::TriggerType::Daily: return "daily";
    case ts::TriggerType::Time: return "time";
  }
  return "time";
}

// Prints every field of a task's definition, one group per line; texts in double quotes.
void ShowTask(const ts::RegisteredTask& task) {
  const auto& d = task.definition;
  const auto& r = d.registration_info;
  const auto& p = d.principal;
  const auto& s = d.settings;
  fmt::print("{}\n", task.path);
  fmt::print("registration author=\"{}\" description=\"{}\" source=\"{}\" date=\"{}\"\n", r.author, r.description, r.source,
             r.date);
  fmt::print("principal user=\"{}\" group=\"{}\" logon={} runlevel={}\n", p.user_id, p.group_id, p.logon_type,
             p.run_level);
  fmt::print(
      "settings enabled={} hidden={} allow_demand_start={} allow_hard_terminate={} "
      "disallow_start_if_on_batteries={} stop_if_going_on_batteries={} wake_to_run={} run_only_if_idle={} "
      "run_only_if_network_available={} start_when_available={} compatibility={} priority={} "
      "multiple_instances={} restart_count={} restart_interval=\"{}\" execution_time_limit=\"{}\"\n",
      s.enabled, s.hidden, s.allow_demand_start, s.allow_hard_terminate, s.disallow_start_if_on_batteries,
      s.stop_if_going_on_batteries, s.wake_to_run, s.run_only_if_idle, s.run_only_if_network_available,
      s.start_when_available, s.compatibility, s.priority, s.multiple_instances, s.restart_count, s.restart_interval,
      s.execution_time_limit);
  fmt::print("idle duration=\"{}\" wait_timeout=\"{}\" stop_on_idle_end={} restart_on_idle={}\n", s.idle.idle_duration,
             s.idle.wait_timeout, s.idle.stop_on_idle_end, s.idle.restart_on_idle);
  for (std::size_t i = 0; i < d.triggers.size(); ++i) {
    const auto& t = d.triggers[i];
    fmt::print(
        "trigger {} type={} enabled={} start=\"{}\" end=\"{}\" execution_time_limit=\"{}\" repetition_interval=\"{}\" "
        "repetition_duration=\"{}\" delay=\"{}\" user=\"{}\" days_interval={} random_delay=\"{}\"\n",
        i + 1, TriggerTypeName(t.type), t.enabled, t.start_boundary, t.end_boundary, t.execution_time_limit,
        t.repetition_interval, t.repetition_duration, t.delay, t.user_id, t.days_interval, t.random_delay);
  }
  if (d.action) {
    fmt::print("action path=\"{}\" arguments=\"{}\" working_directory=\"{}\"\n", d.action->path, d.action->arguments,
               d.action->working_directory);
  } else {
    fmt::print("action none\n");
  }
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
  if (args.size() != 3 || (args[0] != "run" && args[0] != "show")) {
    return UsageError("task takes run DIR PATH or show DIR PATH");
  }
  auto service = ts::ConnectAsOperator(std::string(args[1]));
  if (!service) return Failure(args[0] == "run" ? "task run" : "task show", service.error());
  if (args[0] == "show") {
    auto task = service->GetTask(args[2]);
    if (!task) return Failure("task show", task.error());
    ShowTask(*task);
    return kExitOk;
  }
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
