// Who runs a task's action, and the boot and logon triggers.
#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "platform/process.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler {
namespace internal {
namespace {

constexpr const char* kLocalService = "S-1-5-19";
constexpr const char* kNetworkService = "S-1-5-20";

// Matches on the exact SID and takes the first session in the list. An empty result means the
// account is not logged on, which Prepare must tell apart from session 0.
std::optional<std::uint32_t> SessionOf(const machine::MachineInfo& info, const std::string& sid) {
  for (const auto& session : info.sessions) {
    if (session.sid == sid) return session.id;
  }
  return std::nullopt;
}

// Compares SIDs exactly, so callers pass the SID of a resolved account and not a name or SID as
// typed in a task.
bool IsServiceAccount(std::string_view sid) {
  return sid == machine::kSystemSid || sid == kLocalService || sid == kNetworkService;
}

}  // namespace

// Takes a group by SID or by name, ignoring case, and asks in a fixed order: broad groups accept
// the account at once, the administrators' names answer with its admin flag, and anything else is
// tried as an account. Service accounts are turned away first, so they do not even belong to
// Everyone here.
bool IsMember(const machine::MachineInfo& info, std::string_view group_id, const machine::Account& account) {
  using wintext::EqualFold;
  if (IsServiceAccount(account.sid)) return false;
  for (std::string_view everyone : {"S-1-5-32-545", "S-1-5-11", "S-1-5-4", "S-1-1-0", "Users", "BUILTIN\\Users",
                                    "Authenticated Users", "NT AUTHORITY\\Authenticated Users", "INTERACTIVE",
                                    "NT AUTHORITY\\INTERACTIVE", "Everyone"}) {
    if (EqualFold(group_id, everyone)) return true;
  }
  for (std::string_view admins : {"S-1-5-32-544", "Administrators", "BUILTIN\\Administrators"}) {
    if (EqualFold(group_id, admins)) return account.admin;
  }
  // An id that names an account acts as a group of one: only that account itself belongs to it.
  const auto* named = ResolveAccount(info, group_id);
  return named != nullptr && named->sid == account.sid;
}

// Gives one entry for each start the task needs. A group principal yields the SIDs of logged-on
// members, narrowed to logon_sid unless that is empty; with no such member the list is empty, and
// FireEvent then starts nothing and reports no error.
std::vector<std::string> Members(const machine::MachineInfo& info, const RegisteredTask& task,
                                 std::string_view logon_sid) {
  const auto& principal = task.definition.principal;
  // The single empty entry makes the caller's loop run once; Prepare ignores the member SID when
  // the principal names a user.
  if (!principal.user_id.empty()) return {""};
  std::vector<std::string> members;
  for (const auto& session : info.sessions) {
    if (!logon_sid.empty() && session.sid != logon_sid) continue;
    const auto* account = info.FindAccount(session.sid);
    if (account != nullptr && IsMember(info, principal.group_id, *account)) members.push_back(session.sid);
  }
  return members;
}

// Works out identity and command line without starting anything or touching the run state, so
// StartInstance can call it before it takes a run id and can store a failure as the task's last
// result.
Result<LaunchPlan> Prepare(const std::filesystem::path& root, const RegisteredTask& task,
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
  if (account == nullptr) {
    if (group) return errors::Fail(Hresult(kHresultNotLoggedOn, "task group principal"));
    return errors::Fail(Hresult(kHresultNoneMapped, "task principal"));
  }

  bool system = account->sid == machine::kSystemSid;
  bool service_account = IsServiceAccount(account->sid);
  LaunchPlan plan;
  // Starts unelevated in session 0. Service accounts keep that session, since only the branch for
  // other accounts below sets one.
  plan.who = {account->sid, false, 0};
  auto session = SessionOf(info, account->sid);
  if (principal.logon_type == kLogonServiceAccount) {
    if (!service_account) return errors::Fail(Hresult(kHresultNoneMapped, "task principal is no service account"));
  } else if (!service_account) {
    // An interactive token is the logged-on user's own; a stored password or
    // S4U logon runs without a session of the user's.
    bool interactive_only = group || principal.logon_type == kLogonInteractiveToken ||
                            principal.logon_type == kLogonGroup;
    // With nobody logged on as the principal, an interactive token fails here, while a stored
    // password goes on and gets session 0.
    if (interactive_only && !session) {
      return errors::Fail(Hresult(kHresultNotLoggedOn, fmt::format("task principal {}", account->name)));
    }
    plan.who.session = session.value_or(0);
  }
  // The highest run level raises only administrators; for a standard user it is ignored without an
  // error. SYSTEM is elevated at any run level.
  plan.who.elevated = system || (principal.run_level == kRunLevelHighest && account->admin);

  const auto& action = *definition.action;
  std::vector<std::string> program = {action.path};
  plan.application = action.path;
  plan.command_line = process::BuildCommandLine(program);
  // Arguments are appended exactly as registered, so their own quoting reaches the program
  // unchanged; only the path goes through BuildCommandLine.
  if (!action.arguments.empty()) plan.command_line += " " + action.arguments;
  plan.current_directory = action.working_directory;
  return plan;
}

// Holds the runs' lock from the check below until it returns, so the tick, the new starts and the
// save work on one state. The results begin with whatever the tick started, followed by the starts
// of this event.
Result<std::vector<FireResult>> FireEvent(const std::filesystem::path& root, TriggerType type,
                                          std::string_view user_sid, bool with_delays) {
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  ZARVO_ASSIGN_OR_RETURN(auto tasks, AllTasks(root));
  if (tasks.empty()) return std::vector<FireResult>{};
  LockedRuns runs(root);
  if (!runs.Held()) return errors::Failf("the task runs' record of {} cannot be locked", root.string());
  ZARVO_ASSIGN_OR_RETURN(auto now, machine::ClockNow(root));
  // Ended runs must be cleared first, or Launch would count them as alive and queue or ignore a
  // start under the multiple-instances policy.
  std::vector<FireResult> results = Tick(root, runs.State(), now);
  for (const auto& task : tasks) {
    if (!task.definition.settings.enabled) continue;
    // Empty means no trigger matched, while zero means start now. Several matching triggers still
    // give one start per member, at the shortest delay: 30 s and 10 s give 10 s, and one without a
    // delay gives 0.
    std::optional<std::chrono::milliseconds> delay;
    for (const auto& trigger : task.definition.triggers) {
      if (!trigger.enabled || trigger.type != type) continue;
      // A logon trigger without a user matches every logon; one whose user cannot be resolved
      // matches none.
      if (type == TriggerType::Logon && !trigger.user_id.empty()) {
        const auto* whose = ResolveAccount(info, trigger.user_id);
        if (whose == nullptr || whose->sid != user_sid) continue;
      }
      const auto this_delay = with_delays ? DurationOf(trigger.delay).value_or(std::chrono::milliseconds(0))
                                          : std::chrono::milliseconds(0);
      if (!delay || this_delay < *delay) delay = this_delay;
    }
    if (!delay) continue;
    for (const auto& member : Members(info, task, type == TriggerType::Logon ? user_sid : std::string_view{})) {
      if (delay->count() > 0) {
        // A delayed start gets no result here; a later Tick launches it once the clock reaches
        // due_ms.
        runs.State().pending.push_back(PendingStart{task.path, member, (now + *delay).time_since_epoch().count()});
        continue;
      }
      FireResult result{task.path, std::nullopt, std::nullopt, now};
      // A failed start becomes an entry in the results and the loop goes on, so one bad task does
      // not hold up the others.
      if (auto started = Launch(root, runs.State(), task, member)) {
        result.started = *started;
      } else {
        result.error = started.error();
      }
      results.push_back(std::move(result));
    }
  }
  // Until this point the new runs are recorded only in memory; returning earlier would lose track
  // of processes already started.
  ZARVO_RETURN_IF_ERROR(runs.Save());
  return results;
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
    // No user given stands for whoever holds the console session. For a boot trigger the user is
    // not looked at.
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
  return internal::FireEvent(root, type, user_sid, false);
}

}  // namespace platform::taskscheduler
