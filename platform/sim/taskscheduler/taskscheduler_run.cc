// Running tasks on the simulated machine: the action started as the task's
// principal, and the boot and logon triggers.
#include <fmt/format.h>

#include "platform/process.h"
#include "process/process_internal.h"
#include "simcontrol/process.h"
#include "simcontrol/taskscheduler.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler {
namespace internal {
namespace {

constexpr const char* kLocalService = "S-1-5-19";
constexpr const char* kNetworkService = "S-1-5-20";

std::optional<std::uint32_t> SessionOf(const machine::MachineInfo& info, const std::string& sid) {
  for (const auto& session : info.sessions) {
    if (session.sid == sid) return session.id;
  }
  return std::nullopt;
}

}  // namespace

Result<RunningTask> Start(const std::filesystem::path& root, const RegisteredTask& task,
                          std::string_view group_member_sid) {
  const auto& definition = task.definition;
  if (!definition.action || definition.action->path.empty()) {
    return errors::Fail(Hresult(kHresultInvalidArg, "task without a program action"));
  }
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  const auto& principal = definition.principal;
  bool group = principal.user_id.empty();
  const machine::Account* account = group ? info.FindAccount(group_member_sid)
                                          : ResolveAccount(info, principal.user_id);
  if (account == nullptr) return errors::Fail(Hresult(kHresultNoneMapped, "task principal"));

  bool system = account->sid == machine::kSystemSid;
  bool service_account = system || account->sid == kLocalService || account->sid == kNetworkService;
  process::ProcessIdentity who{account->sid, false, 0};
  auto session = SessionOf(info, account->sid);
  if (principal.logon_type == kLogonServiceAccount) {
    if (!service_account) return errors::Fail(Hresult(kHresultNoneMapped, "task principal is no service account"));
  } else if (!service_account) {
    bool interactive_only = group || principal.logon_type == kLogonInteractiveToken ||
                            principal.logon_type == kLogonGroup;
    if (interactive_only && !session) {
      return errors::Fail(Hresult(kHresultNotLoggedOn, fmt::format("task principal {}", account->name)));
    }
    who.session = session.value_or(0);
  }
  who.elevated = system || (principal.run_level == kRunLevelHighest && account->admin);

  const auto& action = *definition.action;
  std::vector<std::string> program = {action.path};
  std::string command_line = process::BuildCommandLine(program);
  if (!action.arguments.empty()) command_line += " " + action.arguments;
  process::StartOptions options;
  options.current_directory = action.working_directory;
  options.inherit_environment = false;
  auto started = process::StartProcessAs(root, who, action.path, command_line, options);
  if (!started) return errors::Fail(Hresult(HresultOf(started.error()), fmt::format("start {}", action.path)));
  return RunningTask{task.path, started->pid};
}

}  // namespace internal

Result<std::vector<FireResult>> FireTrigger(const std::filesystem::path& root, TriggerType type,
                                            std::string_view user) {
  if (type != TriggerType::Boot && type != TriggerType::Logon) {
    return errors::Failf("only boot and logon triggers can be fired");
  }
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  std::string user_sid;
  if (type == TriggerType::Logon) {
    if (user.empty()) {
      const auto* console = info.ConsoleSession();
      if (console == nullptr) return errors::Failf("nobody is logged on at the console");
      user_sid = console->sid;
    } else {
      const auto* account = internal::ResolveAccount(info, user);
      if (account == nullptr) return errors::Failf("no account \"{}\"", user);
      user_sid = account->sid;
    }
  }
  ZARVO_ASSIGN_OR_RETURN(auto tasks, internal::AllTasks(root));

  std::vector<FireResult> results;
  for (const auto& task : tasks) {
    if (!task.definition.settings.enabled) continue;
    bool fires = false;
    for (const auto& trigger : task.definition.triggers) {
      if (!trigger.enabled || trigger.type != type) continue;
      if (type == TriggerType::Logon && !trigger.user_id.empty()) {
        const auto* whose = internal::ResolveAccount(info, trigger.user_id);
        if (whose == nullptr || whose->sid != user_sid) continue;
      }
      fires = true;
    }
    if (!fires) continue;
    FireResult result{task.path, std::nullopt, std::nullopt};
    auto started = internal::Start(root, task, user_sid);
    if (started) {
      result.started = *started;
    } else {
      result.error = started.error();
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace platform::taskscheduler
