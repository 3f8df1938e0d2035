// The runs of tasks: their record, the multiple-instances policy, restarts
// on failure, execution time limits and the task host that watches each run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "taskscheduler/taskscheduler_internal.h"

extern char** environ;

namespace platform::taskscheduler::internal {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr std::uint32_t kEFail = 0x80004005;

std::filesystem::path RunsFile(const std::filesystem::path& root) { return root / "state" / "task-runs.json"; }
std::filesystem::path RunsLock(const std::filesystem::path& root) { return root / "state" / "task-runs.lock"; }

RunState ReadState(const std::filesystem::path& root) {
  RunState state;
  auto text = process::internal::ReadWholeFile(RunsFile(root));
  if (!text) return state;
  auto j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return state;  // a torn record cannot be: it is written whole; start afresh otherwise
  try {
    state.next_id = j.value("next_id", std::uint64_t{1});
    const json runs = j.value("runs", json::array());
    const json pending = j.value("pending", json::array());
    const json tasks = j.value("tasks", json::object());
    const json delays = j.value("random_delays", json::object());
    for (const auto& r : runs) {
      state.runs.push_back(RunRecord{r.at("id"), r.at("task"), r.value("sid", ""), r.at("pid"),
                                     r.value("start_ticks", std::uint64_t{0}), r.value("host_pid", 0U),
                                     r.value("host_ticks", std::uint64_t{0}), r.value("started_ms", std::int64_t{0}),
                                     r.value("attempt", 0), r.value("stopped", false)});
    }
    for (const auto& p : pending) {
      state.pending.push_back(PendingStart{p.at("task"), p.value("sid", ""), p.value("due_ms", std::int64_t{0}),
                                           p.value("attempt", 0), p.value("queued", false)});
    }
    for (const auto& [path, t] : tasks.items()) {
      TaskRecord record;
      if (t.contains("last_run_ms")) record.last_run_ms = t["last_run_ms"].get<std::int64_t>();
      if (t.contains("last_result")) record.last_result = t["last_result"].get<std::uint32_t>();
      state.tasks[path] = record;
    }
    for (const auto& [key, delay] : delays.items()) {
      state.random_delays[key] = delay.get<std::int64_t>();
    }
  } catch (const json::exception&) {
    return RunState{};
  }
  return state;
}

std::string WriteState(const RunState& state) {
  json j;
  j["next_id"] = state.next_id;
  j["runs"] = json::array();
  for (const auto& r : state.runs) {
    j["runs"].push_back({{"id", r.id}, {"task", r.task}, {"sid", r.sid}, {"pid", r.pid},
                         {"start_ticks", r.start_ticks}, {"host_pid", r.host_pid}, {"host_ticks", r.host_ticks},
                         {"started_ms", r.started_ms}, {"attempt", r.attempt}, {"stopped", r.stopped}});
  }
  j["pending"] = json::array();
  for (const auto& p : state.pending) {
    j["pending"].push_back(
        {{"task", p.task}, {"sid", p.sid}, {"due_ms", p.due_ms}, {"attempt", p.attempt}, {"queued", p.queued}});
  }
  j["tasks"] = json::object();
  for (const auto& [path, t] : state.tasks) {
    json record = json::object();
    if (t.last_run_ms) record["last_run_ms"] = *t.last_run_ms;
    if (t.last_result) record["last_result"] = *t.last_result;
    j["tasks"][path] = record;
  }
  j["random_delays"] = state.random_delays;
  return j.dump(2) + "\n";
}

// True while the process of the record (pid and start ticks) runs.
bool Running(std::uint32_t pid, std::uint64_t ticks) {
  if (pid == 0) return false;
  auto host = process::internal::ReadHostProcess(pid);
  return host && host->start_ticks == ticks && host->state != 'Z';
}

bool HasAlive(const RunState& state, const std::string& task) {
  return std::any_of(state.runs.begin(), state.runs.end(), [&](const RunRecord& r) { return r.task == task; });
}

// The task host's program, next to the library's tests and tools in the build.
std::filesystem::path TaskHostProgram() { return ZARVO_TASK_HOST; }

// The environment of a task host: the caller's without the layer's
// variables, so that the host is no process of the machine.
std::vector<std::string> HostEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ZARVO_")) env.emplace_back(*e);
  }
  return env;
}

// Starts the task host for run `id` and reads its report: the action's
// process (pid and start ticks) and the host's own, or the start's failure.
struct Hosted {
  std::uint32_t pid = 0;
  std::uint64_t ticks = 0;
  std::uint32_t host_pid = 0;
  std::uint64_t host_ticks = 0;
};

Result<Hosted> StartHost(const std::filesystem::path& root, std::uint64_t id, const std::string& task,
                         const LaunchPlan& plan) {
  std::vector<std::string> args = {TaskHostProgram().string(), root.string(), std::to_string(id), task,
                                   plan.who.sid, plan.who.elevated ? "1" : "0", std::to_string(plan.who.session),
                                   plan.application, plan.command_line, plan.current_directory};
  auto env = HostEnvironment();
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Fail(Hresult(kEFail, "task host pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int error = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    return errors::Fail(Hresult(kEFail, fmt::format("start the task host {}", argv[0])));
  }
  std::string line;
  char c = 0;
  for (ssize_t n; (n = ::read(fds[0], &c, 1)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || c == '\n') break;
    line += c;
  }
  ::close(fds[0]);
  Hosted hosted{0, 0, static_cast<std::uint32_t>(pid), process::internal::ReadStartTicks(static_cast<std::uint32_t>(pid)).value_or(0)};
  // The host is this process's child: reap it when it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();

  unsigned long long a = 0, b = 0;
  unsigned code = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "ok %llu %llu", &a, &b) == 2) {
    hosted.pid = static_cast<std::uint32_t>(a);
    hosted.ticks = b;
    return hosted;
  }
  if (std::sscanf(line.c_str(), "err %x %n", &code, &used) == 1) {
    return errors::Fail(Hresult(code, fmt::format("start {}: {}", plan.application, line.substr(static_cast<std::size_t>(used)))));
  }
  return errors::Fail(Hresult(kEFail, "the task host ended without starting the action"));
}

Result<RunningTask> StartInstance(const std::filesystem::path& root, RunState& state, const RegisteredTask& task,
                                  std::string_view member_sid, int attempt) {
  auto now = machine::ClockNow(root);
  if (!now) return errors::Fail(now.error());
  auto& record = state.tasks[task.path];
  auto plan = Prepare(root, task, member_sid);
  if (!plan) {
    record.last_result = HresultOf(plan.error());
    return errors::Fail(plan.error());
  }
  std::uint64_t id = state.next_id++;
  auto hosted = StartHost(root, id, task.path, *plan);
  if (!hosted) {
    record.last_result = HresultOf(hosted.error());
    return errors::Fail(hosted.error());
  }
  record.last_run_ms = now->time_since_epoch().count();
  record.last_result = kSchedTaskRunning;
  state.runs.push_back(RunRecord{id, task.path, std::string(member_sid), hosted->pid, hosted->ticks,
                                 hosted->host_pid, hosted->host_ticks, now->time_since_epoch().count(), attempt,
                                 false});
  return RunningTask{task.path, hosted->pid, InstanceState::Running};
}

// Terminates a run's process; its host records the end.
void Stop(const std::filesystem::path& root, RunRecord& run) {
  run.stopped = true;
  auto process = process::internal::OpenOnMachine(root, run.pid, process::kProcessTerminate | process::kSynchronize);
  if (process && process::TerminateProcess(*process, kSchedTaskTerminated)) return;
  // Not to be opened or terminated as a process of the machine (a task host
  // has no machine of its own to record the code in): still the run's own
  // process (its pid and start ticks), it is killed all the same.
  int pidfd = process::internal::PidfdOpen(run.pid);
  if (pidfd < 0) return;  // ended already
  if (process::internal::ReadStartTicks(run.pid) == run.start_ticks) (void)process::internal::PidfdKill(pidfd);
  ::close(pidfd);
}

// Ends the record of a run and decides on its restart.
void Finish(const std::filesystem::path& root, RunState& state, std::size_t index, std::uint32_t exit_code,
            machine::ClockTime now) {
  RunRecord run = state.runs[index];
  state.runs.erase(state.runs.begin() + static_cast<std::ptrdiff_t>(index));
  // While another instance runs, the task's result stays "running".
  if (!HasAlive(state, run.task)) state.tasks[run.task].last_result = run.stopped ? kSchedTaskTerminated : exit_code;
  if (run.stopped || exit_code == 0) return;
  auto task = FindTask(root, run.task);
  if (!task || run.attempt >= task->definition.settings.restart_count) return;
  auto interval = DurationOf(task->definition.settings.restart_interval).value_or(milliseconds(0));
  state.pending.push_back(PendingStart{run.task, run.sid, (now + interval).time_since_epoch().count(),
                                       run.attempt + 1, false});
}

}  // namespace

Result<RegisteredTask> FindTask(const std::filesystem::path& root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto names, SplitPath(path));
  auto host = Find(root, names);
  std::error_code ec;
  if (!host || std::filesystem::is_directory(*host, ec)) return errors::Fail(Hresult(kHresultFileNotFound));
  return ReadTask(*host, names);
}

std::optional<milliseconds> DurationOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto parsed = ParseDuration(text);
  if (!parsed || parsed->count() == 0) return std::nullopt;  // PT0S: no limit
  return *parsed;
}

LockedRuns::LockedRuns(const std::filesystem::path& root) : root_(root), lock_(RunsLock(root)) {
  if (lock_.Held()) state_ = ReadState(root);
}

Status LockedRuns::Save() const {
  if (auto written = process::internal::WriteFileAtomic(RunsFile(root_), WriteState(state_)); !written) {
    return errors::Fail(written.error().Wrap("write the task runs' record"));
  }
  return {};
}

Result<RunningTask> Launch(const std::filesystem::path& root, RunState& state, const RegisteredTask& task,
                           std::string_view member_sid, int attempt) {
  if (HasAlive(state, task.path)) {
    switch (task.definition.settings.multiple_instances) {
      case kInstancesParallel: break;
      case kInstancesQueue:
        state.pending.push_back(PendingStart{task.path, std::string(member_sid), 0, attempt, true});
        return RunningTask{task.path, 0, InstanceState::Queued};
      case kInstancesStopExisting:
        for (auto& run : state.runs) {
          if (run.task == task.path) Stop(root, run);
        }
        break;
      default: return RunningTask{task.path, 0, InstanceState::Ignored};
    }
  }
  return StartInstance(root, state, task, member_sid, attempt);
}

std::vector<FireResult> Tick(const std::filesystem::path& root, RunState& state, machine::ClockTime now) {
  std::vector<FireResult> started;
  // Runs that ended: their exit code is in the process's record once its
  // host has reaped it (the host then finds its run ended already); a host
  // gone without a code leaves E_FAIL.
  for (std::size_t i = state.runs.size(); i-- > 0;) {
    const auto& run = state.runs[i];
    if (Running(run.pid, run.start_ticks)) continue;
    auto record = process::internal::ReadRecord(root, run.pid, run.start_ticks);
    if (record && record->exit_code) {
      Finish(root, state, i, *record->exit_code, now);
    } else if (!Running(run.host_pid, run.host_ticks)) {
      Finish(root, state, i, kEFail, now);
    }
  }
  // Runs past their time limit.
  for (auto& run : state.runs) {
    if (run.stopped) continue;
    auto task = FindTask(root, run.task);
    if (!task) continue;
    auto limit = DurationOf(task->definition.settings.execution_time_limit);
    if (limit && machine::ClockTime(milliseconds(run.started_ms)) + *limit <= now) Stop(root, run);
  }
  // Starts whose time has come, earliest first; then queued starts of tasks with no run alive.
  std::stable_sort(state.pending.begin(), state.pending.end(),
                   [](const PendingStart& a, const PendingStart& b) { return a.due_ms < b.due_ms; });
  for (std::size_t i = 0; i < state.pending.size();) {
    auto pending = state.pending[i];
    bool due = pending.queued ? !HasAlive(state, pending.task) : pending.due_ms <= now.time_since_epoch().count();
    if (!due) {
      ++i;
      continue;
    }
    state.pending.erase(state.pending.begin() + static_cast<std::ptrdiff_t>(i));
    auto task = FindTask(root, pending.task);
    if (!task || !task->definition.settings.enabled) continue;  // deleted or disabled meanwhile
    auto run = pending.queued ? StartInstance(root, state, *task, pending.sid, pending.attempt)
                              : Launch(root, state, *task, pending.sid, pending.attempt);
    FireResult result{task->path, std::nullopt, std::nullopt, now};
    if (run) {
      result.started = *run;
    } else {
      result.error = run.error();
    }
    started.push_back(std::move(result));
    i = 0;  // a start may have queued or ended others: look again
  }
  return started;
}

void EndRun(const std::filesystem::path& root, RunState& state, std::uint64_t id, std::uint32_t exit_code,
            machine::ClockTime now) {
  for (std::size_t i = 0; i < state.runs.size(); ++i) {
    if (state.runs[i].id == id) {
      Finish(root, state, i, exit_code, now);
      break;
    }
  }
  (void)Tick(root, state, now);
}

}  // namespace platform::taskscheduler::internal
