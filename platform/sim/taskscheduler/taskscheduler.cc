// The simulated Task Scheduler as its clients see it: the connection, folders
// and tasks, registration and deletion.
#include <algorithm>

#include <fmt/format.h>

#include "process/process_internal.h"
#include "simcontrol/machine.h"
#include "simcontrol/taskscheduler.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler {
namespace {

using internal::Hresult;

// True when the definition's principal is the account `sid`.
bool OwnPrincipal(const std::filesystem::path& root, const Principal& principal, const std::string& sid) {
  if (principal.user_id.empty()) return false;
  auto info = machine::Load(root);
  if (!info) return false;
  const auto* account = internal::ResolveAccount(*info, principal.user_id);
  return account != nullptr && account->sid == sid;
}

}  // namespace

TaskService::TaskService(std::filesystem::path root, std::string sid, bool elevated)
    : root_(std::move(root)), sid_(std::move(sid)), elevated_(elevated), thread_(std::this_thread::get_id()) {}

TaskService::TaskService(TaskService&& other) noexcept { *this = std::move(other); }

TaskService& TaskService::operator=(TaskService&& other) noexcept {
  if (this != &other) {
    root_ = std::move(other.root_);
    sid_ = std::move(other.sid_);
    elevated_ = other.elevated_;
    thread_ = other.thread_;
    other.root_.clear();
  }
  return *this;
}

TaskService::~TaskService() { Close(); }

void TaskService::Close() noexcept { root_.clear(); }

Status TaskService::CheckThread() const {
  if (!IsConnected()) return errors::Fail(Hresult(kHresultInvalidHandle));
  if (std::this_thread::get_id() != thread_) return errors::Fail(Hresult(kHresultWrongThread));
  return {};
}

Result<std::string> TaskService::GetFolder(std::string_view path) const {
  ZARVO_RETURN_IF_ERROR(CheckThread());
  ZARVO_ASSIGN_OR_RETURN(auto names, internal::SplitPath(path));
  auto host = internal::Find(root_, names);
  std::error_code ec;
  if (!host || !std::filesystem::is_directory(*host, ec)) {
    if (names.empty()) return std::string("\\");
    return errors::Fail(Hresult(kHresultFileNotFound));
  }
  return internal::JoinPath(names);
}

Result<std::vector<RegisteredTask>> TaskService::GetTasks(std::string_view folder) const {
  ZARVO_ASSIGN_OR_RETURN(auto found, GetFolder(folder));
  auto names = internal::SplitPath(found);
  auto host = internal::Find(root_, *names);
  std::vector<RegisteredTask> tasks;
  if (!host) return tasks;  // the empty root of a new store
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*host, ec)) {
    if (std::filesystem::is_directory(entry.path(), ec)) continue;
    auto child = *names;
    child.push_back(entry.path().filename().string());
    ZARVO_ASSIGN_OR_RETURN(auto task, internal::ReadTask(entry.path(), child));
    tasks.push_back(std::move(task));
  }
  std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return tasks;
}

Result<std::vector<std::string>> TaskService::GetFolders(std::string_view folder) const {
  ZARVO_ASSIGN_OR_RETURN(auto found, GetFolder(folder));
  auto names = internal::SplitPath(found);
  auto host = internal::Find(root_, *names);
  std::vector<std::string> folders;
  if (!host) return folders;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*host, ec)) {
    if (std::filesystem::is_directory(entry.path(), ec)) folders.push_back(entry.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

Result<RegisteredTask> TaskService::GetTask(std::string_view path) const {
  ZARVO_RETURN_IF_ERROR(CheckThread());
  ZARVO_ASSIGN_OR_RETURN(auto names, internal::SplitPath(path));
  if (names.empty()) return errors::Fail(Hresult(kHresultInvalidName, "task path \"\\\""));
  return internal::FindTask(root_, path);
}

Result<RegisteredTask> TaskService::RegisterTask(std::string_view path, const TaskDefinition& definition) const {
  ZARVO_RETURN_IF_ERROR(CheckThread());
  ZARVO_ASSIGN_OR_RETURN(auto names, internal::SplitPath(path));
  if (names.empty()) return errors::Fail(Hresult(kHresultInvalidName, "task path \"\\\""));
  if (!definition.action || definition.action->path.empty() ||
      (definition.principal.user_id.empty() && definition.principal.group_id.empty())) {
    return errors::Fail(Hresult(kHresultInvalidArg, "task definition without action or principal"));
  }
  if (!elevated_ && !OwnPrincipal(root_, definition.principal, sid_)) {
    return errors::Fail(Hresult(kHresultAccessDenied));
  }

  process::internal::FileLock lock(internal::StoreLock(root_));
  // Keep the case of the folders and task that exist; make the rest.
  auto host = internal::StoreRoot(root_);
  std::error_code ec;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> prefix(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    auto found = internal::Find(root_, prefix);
    names[i] = prefix.back();
    bool last = i + 1 == names.size();
    if (found) {
      if (last && std::filesystem::is_directory(*found, ec)) {
        return errors::Fail(Hresult(kHresultAlreadyExists, "a folder has that name"));
      }
      if (!last && !std::filesystem::is_directory(*found, ec)) {
        return errors::Fail(Hresult(kHresultAlreadyExists, "a task has that name"));
      }
      host = *found;
    } else {
      host /= names[i];
      if (!last) {
        std::filesystem::create_directories(host, ec);
        if (ec) return errors::Fail(Hresult(kHresultAccessDenied, "create task folder"));
      }
    }
  }
  if (auto written = process::internal::WriteFileAtomic(host, internal::ToJson(definition)); !written) {
    return errors::Fail(Hresult(internal::HresultOf(written.error()), "write task"));
  }
  return RegisteredTask{names.back(), internal::JoinPath(names), definition};
}

Status TaskService::DeleteTask(std::string_view path) const {
  ZARVO_ASSIGN_OR_RETURN(auto task, GetTask(path));
  if (!elevated_ && !OwnPrincipal(root_, task.definition.principal, sid_)) {
    return errors::Fail(Hresult(kHresultAccessDenied));
  }
  process::internal::FileLock lock(internal::StoreLock(root_));
  auto names = internal::SplitPath(task.path);
  auto host = internal::Find(root_, *names);
  std::error_code ec;
  if (!host || !std::filesystem::remove(*host, ec)) return errors::Fail(Hresult(kHresultFileNotFound));
  return {};
}

Status TaskService::DeleteFolder(std::string_view path) const {
  ZARVO_ASSIGN_OR_RETURN(auto folder, GetFolder(path));
  if (folder == "\\" || !elevated_) return errors::Fail(Hresult(kHresultAccessDenied));
  process::internal::FileLock lock(internal::StoreLock(root_));
  auto names = internal::SplitPath(folder);
  auto host = internal::Find(root_, *names);
  std::error_code ec;
  if (!host || std::filesystem::remove_all(*host, ec) == 0 || ec) {
    return errors::Fail(Hresult(kHresultFileNotFound));
  }
  return {};
}

Result<RunningTask> TaskService::Run(std::string_view path) const {
  ZARVO_ASSIGN_OR_RETURN(auto task, GetTask(path));
  if (!elevated_ && !OwnPrincipal(root_, task.definition.principal, sid_)) {
    return errors::Fail(Hresult(kHresultAccessDenied));
  }
  const auto& settings = task.definition.settings;
  if (!settings.enabled) return errors::Fail(Hresult(kHresultTaskDisabled));
  if (!settings.allow_demand_start) return errors::Fail(Hresult(kHresultStartOnDemand));
  std::string member;
  if (task.definition.principal.user_id.empty()) {
    // A group task runs for the console user, when that user is a member.
    ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root_));
    const auto* console = info.ConsoleSession();
    const auto* account = console == nullptr ? nullptr : info.FindAccount(console->sid);
    if (account == nullptr || !internal::IsMember(info, task.definition.principal.group_id, *account)) {
      return errors::Fail(Hresult(kHresultNotLoggedOn));
    }
    member = account->sid;
  }
  internal::LockedRuns runs(root_);
  if (!runs.Held()) return errors::Fail(Hresult(kHresultAccessDenied, "the task runs' record"));
  ZARVO_ASSIGN_OR_RETURN(auto now, machine::ClockNow(root_));
  (void)internal::Tick(root_, runs.State(), now);
  auto started = internal::Launch(root_, runs.State(), task, member);
  ZARVO_RETURN_IF_ERROR(runs.Save());
  return started;
}

Result<TaskStatus> QueryTask(const std::filesystem::path& root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto service, ConnectAsOperator(root));
  ZARVO_ASSIGN_OR_RETURN(auto task, service.GetTask(path));
  internal::LockedRuns runs(root);
  if (!runs.Held()) return errors::Fail(Hresult(kHresultAccessDenied, "the task runs' record"));
  ZARVO_ASSIGN_OR_RETURN(auto now, machine::ClockNow(root));
  auto& state = runs.State();
  (void)internal::Tick(root, state, now);
  TaskStatus status;
  if (auto found = state.tasks.find(task.path); found != state.tasks.end()) {
    if (found->second.last_run_ms) status.last_run = machine::ClockTime(std::chrono::milliseconds(*found->second.last_run_ms));
    status.last_result = found->second.last_result;
  }
  for (const auto& run : state.runs) {
    if (run.task == task.path) status.running.push_back(run.pid);
  }
  auto earlier = [&](machine::ClockTime time) {
    if (!status.next_run || time < *status.next_run) status.next_run = time;
  };
  for (const auto& pending : state.pending) {
    if (pending.task != task.path) continue;
    ++status.queued;
    if (!pending.queued) earlier(machine::ClockTime(std::chrono::milliseconds(pending.due_ms)));
  }
  if (task.definition.settings.enabled) {
    // The next occurrence within a year's look ahead.
    for (std::size_t t = 0; t < task.definition.triggers.size(); ++t) {
      auto times = internal::Occurrences(state, task, t, now, now + std::chrono::days(366), 1);
      if (!times.empty()) earlier(times.front());
    }
  }
  ZARVO_RETURN_IF_ERROR(runs.Save());
  return status;
}

Result<TaskService> Connect() {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto caller, process::internal::CallerIdentity());
  return TaskService(root, caller.sid, caller.elevated || caller.sid == machine::kSystemSid);
}

Result<TaskService> ConnectAsOperator(const std::filesystem::path& root) {
  ZARVO_RETURN_IF_ERROR(machine::Load(root));
  return TaskService(root, machine::kSystemSid, true);
}

bool IsNotFound(const errors::Error& error) {
  for (const errors::Error* e = &error; e != nullptr; e = e->Cause()) {
    auto code = e->Code();
    if (code && (*code == kHresultFileNotFound || *code == kHresultPathNotFound)) return true;
  }
  return false;
}

}  // namespace platform::taskscheduler
