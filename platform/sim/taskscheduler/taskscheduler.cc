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
  // A group principal is nobody's own, so RegisterTask refuses it to callers who are not elevated.
  if (principal.user_id.empty()) return false;
  auto info = machine::Load(root);
  if (!info) return false;
  const auto* account = internal::ResolveAccount(*info, principal.user_id);
  return account != nullptr && account->sid == sid;
}

}  // namespace

// Binds the service to the thread that constructs it; CheckThread compares against that thread
// later.
TaskService::TaskService(std::filesystem::path root, std::string sid, bool elevated, std::uint32_t session)
    : root_(std::move(root)),
      sid_(std::move(sid)),
      elevated_(elevated),
      session_(session),
      thread_(std::this_thread::get_id()) {}

TaskService::TaskService(TaskService&& other) noexcept { *this = std::move(other); }

TaskService& TaskService::operator=(TaskService&& other) noexcept {
  if (this != &other) {
    root_ = std::move(other.root_);
    sid_ = std::move(other.sid_);
    elevated_ = other.elevated_;
    session_ = other.session_;
    // The thread moves along unchanged: a service moved to another thread still answers only on
    // the one it was made on.
    thread_ = other.thread_;
    // A moved-from path need not be empty, so it is cleared to leave the source in the state that
    // Close gives.
    other.root_.clear();
  }
  return *this;
}

TaskService::~TaskService() { Close(); }

void TaskService::Close() noexcept { root_.clear(); }

Status TaskService::CheckThread() const {
  // The connection is tested first, so a closed service reports an invalid handle on whichever
  // thread it is used.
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
    // The root exists even when its directory does not: RegisterTask makes that directory with the
    // first task.
    if (names.empty()) return std::string("\\");
    return errors::Fail(Hresult(kHresultFileNotFound));
  }
  // Joined after Find, which puts the stored spelling into names, so the result has the folder's
  // own case and not the caller's.
  return internal::JoinPath(names);
}

Result<std::vector<RegisteredTask>> TaskService::GetTasks(std::string_view folder) const {
  // GetFolder checks the thread and the path, so the split of its result below is dereferenced
  // without another test.
  ZARVO_ASSIGN_OR_RETURN(auto found, GetFolder(folder));
  auto names = internal::SplitPath(found);
  auto host = internal::Find(root_, *names);
  std::vector<RegisteredTask> tasks;
  if (!host) return tasks;  // the empty root of a new store
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*host, ec)) {
    if (!internal::IsStoreName(entry.path().filename().string())) continue;
    if (std::filesystem::is_directory(entry.path(), ec)) continue;
    auto child = *names;
    child.push_back(entry.path().filename().string());
    // One task that cannot be read fails the whole listing; it is not left out silently.
    ZARVO_ASSIGN_OR_RETURN(auto task, internal::ReadTask(entry.path(), child));
    tasks.push_back(std::move(task));
  }
  // Directory iteration has no defined order; sorting by name makes the result repeatable.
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

// Registers a new task or replaces the one at that path, in three stages under the store's lock:
// walk the path and plan the missing folders, settle the task's security and the caller's rights,
// then write. Refusals for lack of rights come before the first write, so they leave the store as
// it was.
Result<RegisteredTask> TaskService::RegisterTask(std::string_view path, const TaskDefinition& definition) const {
  ZARVO_RETURN_IF_ERROR(CheckThread());
  ZARVO_ASSIGN_OR_RETURN(auto names, internal::SplitPath(path));
  if (names.empty()) return errors::Fail(Hresult(kHresultInvalidName, "task path \"\\\""));
  if (!definition.action || definition.action->path.empty() ||
      (definition.principal.user_id.empty() && definition.principal.group_id.empty())) {
    return errors::Fail(Hresult(kHresultInvalidArg, "task definition without action or principal"));
  }
  // A caller who is not elevated may register tasks only for their own account, whatever the
  // folder's security would allow.
  if (!elevated_ && !OwnPrincipal(root_, definition.principal, sid_)) {
    return errors::Fail(Hresult(kHresultAccessDenied));
  }

  // Held until return, so no other holder of the store's lock can change the folders between the
  // checks and the writes.
  process::internal::FileLock lock(internal::StoreLock(root_));
  // Walk the folders that exist, keeping their case; every missing one is
  // made by the caller below the one before, which must let the caller add
  // it. Nothing is made unless the whole registration is allowed.
  const process::ProcessIdentity caller{sid_, elevated_, session_};
  const std::string owner = internal::CreatorOwner(root_, caller);
  // host grows by one name in each round, and folder_security stays the record of the deepest
  // folder reached, whether it exists or is only planned.
  auto host = internal::StoreRoot(root_);
  auto folder_security = internal::RootFolderSecurity();
  std::vector<std::pair<std::filesystem::path, security::SecurityDescriptor>> new_folders;
  std::optional<std::filesystem::path> existing_task;
  std::error_code ec;
  // For \A\B\T where only A exists: round 0 finds A and loads its security; round 1 needs the
  // right to add a folder to A and plans B; round 2 looks nothing up, sets host to A/B/T and
  // leaves the loop. The right to add a task is then checked against B's planned record.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::optional<std::filesystem::path> found;
    // Below a folder that is still to be made nothing can exist, so the lookup stops at the first
    // missing one.
    if (new_folders.empty()) {
      std::vector<std::string> prefix(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      found = internal::Find(root_, prefix);
      names[i] = prefix.back();
    }
    if (found) {
      if (last && std::filesystem::is_directory(*found, ec)) {
        return errors::Fail(Hresult(kHresultAlreadyExists, "a folder has that name"));
      }
      if (!last && !std::filesystem::is_directory(*found, ec)) {
        return errors::Fail(Hresult(kHresultAlreadyExists, "a task has that name"));
      }
      host = *found;
      if (last) {
        existing_task = host;
      } else {
        folder_security = internal::FolderSecurity(root_, host);
      }
      continue;
    }
    host /= names[i];
    // A missing last name is the new task itself; host now names its file, and the right to add it
    // is checked after the loop.
    if (last) break;
    if (!internal::Granted(root_, caller, folder_security, internal::kAddFolder)) {
      return errors::Fail(Hresult(kHresultAccessDenied));
    }
    // Derived from the parent's record before anything is on disk, so that the next level can be
    // checked against it.
    folder_security = internal::NewFolderSecurity(folder_security, owner);
    new_folders.emplace_back(host, folder_security);
  }
  const std::string runs_as = internal::PrincipalSid(root_, definition.principal);
  security::SecurityDescriptor task_security;
  if (existing_task) {
    // A task keeps its security when it is replaced; its new user may run it.
    task_security = internal::TaskSecurity(root_, *existing_task);
    // Replacing asks for the write right on the task itself; the folder's right to add tasks plays
    // no part.
    if (!internal::Granted(root_, caller, task_security, internal::kTaskWrite)) {
      return errors::Fail(Hresult(kHresultAccessDenied));
    }
    // Starting from an empty descriptor leaves out what the folder would pass on, so only the
    // entries made for the owner and the account it runs as are merged in.
    auto with_user = internal::NewTaskSecurity(security::SecurityDescriptor{}, owner, runs_as);
    for (const auto& ace : with_user.dacl) {
      // Entries already present are skipped, so registering the same task again does not lengthen
      // its access list.
      if (std::find(task_security.dacl.begin(), task_security.dacl.end(), ace) == task_security.dacl.end()) {
        task_security.dacl.insert(task_security.dacl.begin(), ace);
      }
    }
  } else {
    if (!internal::Granted(root_, caller, folder_security, internal::kAddTask)) {
      return errors::Fail(Hresult(kHresultAccessDenied));
    }
    task_security = internal::NewTaskSecurity(folder_security, owner, runs_as);
  }
  std::filesystem::create_directories(internal::StoreRoot(root_), ec);
  // The walk planned the outer folders first, and create_directory makes one level only, so this
  // order must stay.
  for (const auto& [folder, record] : new_folders) {
    std::filesystem::create_directory(folder, ec);
    if (ec) return errors::Fail(Hresult(kHresultAccessDenied, "create task folder"));
    ZARVO_RETURN_IF_ERROR(internal::WriteFolderSecurity(folder, record));
  }
  if (auto written = process::internal::WriteFileAtomic(host, internal::ToJson(definition, task_security)); !written) {
    return errors::Fail(Hresult(internal::HresultOf(written.error()), "write task"));
  }
  // names holds the stored case of the parts that existed, so the returned path can differ in case
  // from the one passed in.
  return RegisteredTask{names.back(), internal::JoinPath(names), definition};
}

Status TaskService::DeleteTask(std::string_view path) const {
  ZARVO_RETURN_IF_ERROR(CheckThread());
  ZARVO_ASSIGN_OR_RETURN(auto names, internal::SplitPath(path));
  if (names.empty()) return errors::Fail(Hresult(kHresultInvalidName, "task path \"\\\""));
  process::internal::FileLock lock(internal::StoreLock(root_));
  auto host = internal::Find(root_, names);
  std::error_code ec;
  // A folder at that path counts as not found: folders go only through DeleteFolder.
  if (!host || std::filesystem::is_directory(*host, ec)) return errors::Fail(Hresult(kHresultFileNotFound));
  if (!internal::Granted(root_, {sid_, elevated_, session_}, internal::TaskSecurity(root_, *host), internal::kRemove)) {
    return errors::Fail(Hresult(kHresultAccessDenied));
  }
  if (!std::filesystem::remove(*host, ec)) return errors::Fail(Hresult(kHresultFileNotFound));
  return {};
}

// Deletes a folder with its contents, or nothing when a right is missing: the whole tree is
// checked before the first removal.
Status TaskService::DeleteFolder(std::string_view path) const {
  ZARVO_ASSIGN_OR_RETURN(auto folder, GetFolder(path));
  // The root is refused to every caller, SYSTEM included.
  if (folder == "\\") return errors::Fail(Hresult(kHresultAccessDenied));
  process::internal::FileLock lock(internal::StoreLock(root_));
  auto names = internal::SplitPath(folder);
  // Looked up again under the lock, because the folder may have gone since GetFolder saw it
  // without one.
  auto host = internal::Find(root_, *names);
  std::error_code ec;
  if (!host || !std::filesystem::is_directory(*host, ec)) return errors::Fail(Hresult(kHresultFileNotFound));
  // The folder goes with everything in it: the caller must be allowed to
  // delete each of them.
  const process::ProcessIdentity caller{sid_, elevated_, session_};
  bool allowed = internal::Granted(root_, caller, internal::FolderSecurity(root_, *host), internal::kRemove);
  // The walk ends at the first entry that the caller may not delete. Names that IsStoreName
  // refuses are not tasks or folders and have no record to check.
  for (auto it = std::filesystem::recursive_directory_iterator(*host, ec);
       allowed && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!internal::IsStoreName(it->path().filename().string())) continue;
    const auto record = it->is_directory(ec) ? internal::FolderSecurity(root_, it->path())
                                             : internal::TaskSecurity(root_, it->path());
    allowed = internal::Granted(root_, caller, record, internal::kRemove);
  }
  // A walk that broke off has not checked every entry, so an error counts as a denial.
  if (!allowed || ec) return errors::Fail(Hresult(kHresultAccessDenied));
  // remove_all returns how many entries it removed; 0 means the folder was no longer there.
  if (std::filesystem::remove_all(*host, ec) == 0 || ec) return errors::Fail(Hresult(kHresultFileNotFound));
  return {};
}

// Starts a task on demand. The caller's right comes first, then the task's settings, then the
// account for a group task; only after these is the record of runs locked and brought up to now,
// so that Launch decides on current state.
Result<RunningTask> TaskService::Run(std::string_view path) const {
  ZARVO_ASSIGN_OR_RETURN(auto task, GetTask(path));
  {
    auto names = internal::SplitPath(task.path);
    auto host = internal::Find(root_, *names);
    // Being able to read the task is not enough; running it is a right of its own in the task's
    // record.
    if (!host || !internal::Granted(root_, {sid_, elevated_, session_}, internal::TaskSecurity(root_, *host),
                                    internal::kTaskRun)) {
      return errors::Fail(Hresult(kHresultAccessDenied));
    }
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
    // Stays empty for a task with a user principal; Launch gets the account only for a group task.
    member = account->sid;
  }
  internal::LockedRuns runs(root_);
  if (!runs.Held()) return errors::Fail(Hresult(kHresultAccessDenied, "the task runs' record"));
  ZARVO_ASSIGN_OR_RETURN(auto now, machine::ClockNow(root_));
  (void)internal::Tick(root_, runs.State(), now);
  auto started = internal::Launch(root_, runs.State(), task, member);
  // Saved before the outcome is returned, so what Tick changed is kept even when the launch
  // failed.
  ZARVO_RETURN_IF_ERROR(runs.Save());
  return started;
}

// Reports a task's state as SYSTEM, so the task's own security does not limit the answer. It is
// not a pure read: Tick brings the runs up to now and Occurrences may draw random delays, which is
// why the record is locked and saved.
Result<TaskStatus> QueryTask(const std::filesystem::path& root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto service, ConnectAsOperator(root));
  ZARVO_ASSIGN_OR_RETURN(auto task, service.GetTask(path));
  internal::LockedRuns runs(root);
  if (!runs.Held()) return errors::Fail(Hresult(kHresultAccessDenied, "the task runs' record"));
  ZARVO_ASSIGN_OR_RETURN(auto now, machine::ClockNow(root));
  auto& state = runs.State();
  (void)internal::Tick(root, state, now);
  TaskStatus status;
  // A task without an entry has not been recorded as run, and the status keeps its defaults.
  if (auto found = state.tasks.find(task.path); found != state.tasks.end()) {
    if (found->second.last_run_ms) status.last_run = machine::ClockTime(std::chrono::milliseconds(*found->second.last_run_ms));
    status.last_result = found->second.last_result;
  }
  for (const auto& run : state.runs) {
    if (run.task == task.path) status.running.push_back(run.pid);
  }
  // Keeps the smallest time offered. With a waiting start due at 10:05 and a trigger at 11:00,
  // next_run is 10:05 in whichever order they come.
  auto earlier = [&](machine::ClockTime time) {
    if (!status.next_run || time < *status.next_run) status.next_run = time;
  };
  for (const auto& pending : state.pending) {
    if (pending.task != task.path) continue;
    ++status.queued;
    // Every waiting start counts in queued, but one marked queued has no due time on the clock to
    // offer.
    if (!pending.queued) earlier(machine::ClockTime(std::chrono::milliseconds(pending.due_ms)));
  }
  // A disabled task gets no time from its triggers, though starts already waiting were counted
  // above.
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
  // SYSTEM counts as elevated even when its token does not say so, which lets it register tasks
  // for other accounts.
  return TaskService(root, caller.sid, caller.elevated || caller.sid == machine::kSystemSid, caller.session);
}

Result<TaskService> ConnectAsOperator(const std::filesystem::path& root) {
  // The loaded machine is not used; loading it makes a root without a readable machine fail here
  // and not in a later call.
  ZARVO_RETURN_IF_ERROR(machine::Load(root));
  return TaskService(root, machine::kSystemSid, true, 0);
}

bool IsNotFound(const errors::Error& error) {
  // Walks the chain of causes, so a not-found code is recognised even when other errors have been
  // wrapped around it.
  for (const errors::Error* e = &error; e != nullptr; e = e->Cause()) {
    auto code = e->Code();
    if (code && (*code == kHresultFileNotFound || *code == kHresultPathNotFound)) return true;
  }
  return false;
}

}  // namespace platform::taskscheduler
