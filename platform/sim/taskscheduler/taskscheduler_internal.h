// Internals of the simulated Task Scheduler shared by its sources.
//
//   <root>/state/tasks/<folder>/.../<task>   one JSON file per task (its security record inside),
//                                            one host folder per task folder
//   <root>/state/tasks/<folder>/:security    the folder's security record (SDDL); the root
//                                            folder's is fixed and not stored
//   <root>/state/tasks.lock                  serialises changes of the store
//   <root>/state/task-runs.json              runs alive, starts waiting (delays, restarts, queue),
//                                            each task's last run and result (taskscheduler_runs.cc)
//   <root>/state/task-runs.lock              serialises the runs' record
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/security.h"
#include "platform/taskscheduler.h"
#include "process/process_internal.h"
#include "simcontrol/clock.h"
#include "simcontrol/machine.h"
#include "simcontrol/taskscheduler.h"

namespace platform::taskscheduler::internal {

// An error carrying an HRESULT; a HRESULT_FROM_WIN32 code gets Windows' text.
[[nodiscard]] errors::Error Hresult(std::uint32_t code, std::string_view context = {});
// HRESULT_FROM_WIN32 of an error's Win32 code (E_FAIL when it carries none).
[[nodiscard]] std::uint32_t HresultOf(const errors::Error& error);

[[nodiscard]] std::filesystem::path StoreRoot(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path StoreLock(const std::filesystem::path& root);

// A Task Scheduler path split into its names ("\" gives none). Empty names
// (other than a leading backslash), "." and "..", and names with / : * ? " < > |
// or control characters: kHresultInvalidName.
[[nodiscard]] Result<std::vector<std::string>> SplitPath(std::string_view path);

// The host entry of existing names, found without regard to letter case:
// nullopt when some name is missing. `names` get the stored case.
[[nodiscard]] std::optional<std::filesystem::path> Find(const std::filesystem::path& root,
                                                        std::vector<std::string>& names);
// "\A\B" from names ("\" when none).
[[nodiscard]] std::string JoinPath(const std::vector<std::string>& names);

// True for a name a task or folder may have; other entries of a store folder
// (its security record) are the store's own.
[[nodiscard]] bool IsStoreName(std::string_view name);

[[nodiscard]] std::string ToJson(const TaskDefinition& definition);
[[nodiscard]] Result<TaskDefinition> FromJson(std::string_view text);

// Reads the task file at `host` (path and name from `names`).
[[nodiscard]] Result<RegisteredTask> ReadTask(const std::filesystem::path& host, const std::vector<std::string>& names);

// The task at `path` ("\\folder\\name"). Missing, or a folder: file-not-found
// HRESULT; a malformed path as SplitPath.
[[nodiscard]] Result<RegisteredTask> FindTask(const std::filesystem::path& root, std::string_view path);

// ---- Security records (taskscheduler_security.cc) ----
//
// Every task and folder has a security descriptor, checked with the file
// rights: a task's FILE_READ_DATA (read), FILE_WRITE_DATA (change, replace),
// FILE_EXECUTE (run) and DELETE; a folder's FILE_ADD_FILE (register a task in
// it), FILE_ADD_SUBDIRECTORY (make a folder in it) and DELETE.
inline constexpr std::uint32_t kTaskWrite = security::kFileWriteData;
inline constexpr std::uint32_t kTaskRun = security::kFileExecute;
inline constexpr std::uint32_t kAddTask = security::kFileAddFile;
inline constexpr std::uint32_t kAddFolder = security::kFileAddSubdirectory;
inline constexpr std::uint32_t kRemove = security::kDelete;

// The root folder's fixed descriptor: SYSTEM and Administrators full control
// and users read, all inherited below; users may also register tasks in the
// root itself; CREATOR OWNER full control below.
[[nodiscard]] security::SecurityDescriptor RootFolderSecurity();
// A new folder made by `owner` below a folder whose descriptor is `parent`:
// what the parent passes on.
[[nodiscard]] security::SecurityDescriptor NewFolderSecurity(const security::SecurityDescriptor& parent,
                                                             const std::string& owner);
// A new task registered by `owner` in a folder whose descriptor is `folder`:
// what the folder passes on, and read and run for `runs_as` (the SID of the
// user principal; empty or SYSTEM's: none).
[[nodiscard]] security::SecurityDescriptor NewTaskSecurity(const security::SecurityDescriptor& folder,
                                                           const std::string& owner, const std::string& runs_as);
// The descriptor of the folder at host path `host` (the store's root folder
// or a folder below it), read from its record; a level without a record has
// what SYSTEM would have made there. Never fails.
[[nodiscard]] security::SecurityDescriptor FolderSecurity(const std::filesystem::path& root,
                                                          const std::filesystem::path& host);
// Stores a new folder's record in its host folder: the host's error as its HRESULT.
[[nodiscard]] Status WriteFolderSecurity(const std::filesystem::path& host, const security::SecurityDescriptor& security);
// The descriptor of the task file at `host`: its record, else what SYSTEM
// would have registered there. Never fails.
[[nodiscard]] security::SecurityDescriptor TaskSecurity(const std::filesystem::path& root,
                                                        const std::filesystem::path& host);
// The task file's JSON with its security record.
[[nodiscard]] std::string ToJson(const TaskDefinition& definition, const security::SecurityDescriptor& security);
// The SID a principal's user names, when an account of the machine; else empty.
[[nodiscard]] std::string PrincipalSid(const std::filesystem::path& root, const Principal& principal);
// Whether the caller `who` is granted `desired` by `security`; an unknown
// caller is granted nothing.
[[nodiscard]] bool Granted(const std::filesystem::path& root, const process::ProcessIdentity& who,
                           const security::SecurityDescriptor& security, std::uint32_t desired);
// The owner of what `who` makes: Administrators for an elevated
// administrator, else the caller's SID.
[[nodiscard]] std::string CreatorOwner(const std::filesystem::path& root, const process::ProcessIdentity& who);

// A duration setting ("PT10M"): none when empty, malformed or zero.
[[nodiscard]] std::optional<std::chrono::milliseconds> DurationOf(const std::string& text);

// Every task of the store, in all folders.
[[nodiscard]] Result<std::vector<RegisteredTask>> AllTasks(const std::filesystem::path& root);

// The account a principal names (SID, name or DOMAIN\name); nullptr when none.
[[nodiscard]] const machine::Account* ResolveAccount(const machine::MachineInfo& info, std::string_view id);

// Times of the Task Scheduler's texts. A local date-time "2026-01-02T10:15:00"
// (seconds' fraction, "Z" or "+01:00" allowed) on the host's time zone;
// malformed: an error.
[[nodiscard]] Result<machine::ClockTime> ParseBoundary(std::string_view text);

// HRESULTs of runs, as the Task Scheduler records them as a task's last result.
inline constexpr std::uint32_t kSchedTaskRunning = 0x00041301;     // SCHED_S_TASK_RUNNING
inline constexpr std::uint32_t kSchedTaskTerminated = 0x00041306;  // SCHED_S_TASK_TERMINATED
inline constexpr std::uint32_t kSchedTaskHasNotRun = 0x00041303;   // SCHED_S_TASK_HAS_NOT_RUN

// What a run is started as: the principal's account (or a group's member)
// with its token, and the action's command.
struct LaunchPlan {
  process::ProcessIdentity who;
  std::string application;
  std::string command_line;
  std::string current_directory;
};

// Decides who runs the task's action: the principal's account, or for a group
// task the member `group_member_sid`. An unknown account: kHresultNoneMapped;
// an interactive principal not logged on: kHresultNotLoggedOn; no action:
// kHresultInvalidArg.
[[nodiscard]] Result<LaunchPlan> Prepare(const std::filesystem::path& root, const RegisteredTask& task,
                                     std::string_view group_member_sid = {});

// The accounts a group principal stands for: every account for Users,
// Authenticated Users, INTERACTIVE and Everyone; administrators for
// Administrators; else the account the group names.
[[nodiscard]] bool IsMember(const machine::MachineInfo& info, std::string_view group_id, const machine::Account& account);

// One run whose process was started and has not been seen to end.
struct RunRecord {
  std::uint64_t id = 0;
  std::string task;  // the task's path as stored
  std::string sid;   // a group task's member; empty for a user principal
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::uint32_t host_pid = 0;
  std::uint64_t host_ticks = 0;
  std::int64_t started_ms = 0;  // machine clock
  int attempt = 0;              // restarts before this run
  bool stopped = false;         // terminated by the scheduler (time limit, a new instance)
};

// A start waiting for its time (a delay, a restart) or for the task's runs to end (queued: due_ms 0).
struct PendingStart {
  std::string task;
  std::string sid;
  std::int64_t due_ms = 0;
  int attempt = 0;
  bool queued = false;
};

struct TaskRecord {
  std::optional<std::int64_t> last_run_ms;
  std::optional<std::uint32_t> last_result;
};

struct RunState {
  std::uint64_t next_id = 1;
  std::vector<RunRecord> runs;
  std::vector<PendingStart> pending;
  std::map<std::string, TaskRecord> tasks;
  std::map<std::string, std::int64_t> random_delays;  // "<task>|<trigger>|<occurrence ms>": the delay drawn, ms
};

// The runs' record, locked while this lives. Save writes it back.
class LockedRuns {
 public:
  explicit LockedRuns(const std::filesystem::path& root);
  [[nodiscard]] bool Held() const { return lock_.Held(); }
  [[nodiscard]] RunState& State() { return state_; }
  [[nodiscard]] Status Save() const;

 private:
  std::filesystem::path root_;
  process::internal::FileLock lock_;
  RunState state_;
};

// Starts a run of `task` for `member_sid` as its multiple-instance policy
// says against the task's runs still alive; records it. A start that fails
// (principal, program) is returned and recorded as the task's last result.
[[nodiscard]] Result<RunningTask> Launch(const std::filesystem::path& root, RunState& state, const RegisteredTask& task,
                                         std::string_view member_sid, int attempt = 0);

// Brings the record up to `now`: runs whose processes are gone are ended,
// runs past their time limit terminated, due and queued starts started
// (returned, in order).
std::vector<FireResult> Tick(const std::filesystem::path& root, RunState& state, machine::ClockTime now);

// Records the end of run `id` with `exit_code` (the task host's report):
// its last result, a restart when it failed and restarts are left, then Tick.
void EndRun(const std::filesystem::path& root, RunState& state, std::uint64_t id, std::uint32_t exit_code,
            machine::ClockTime now);

// The times a time or daily trigger fires after `after` up to `until`
// (random delays drawn once per occurrence and kept in `state`), ascending;
// at most `most` of them, the first ones.
[[nodiscard]] std::vector<machine::ClockTime> Occurrences(RunState& state, const RegisteredTask& task,
                                                          std::size_t trigger, machine::ClockTime after,
                                                          machine::ClockTime until, std::size_t most = SIZE_MAX);

// Fires the boot trigger or `user_sid`'s logon on the machine at `root`: as
// FireTrigger, but a trigger's delay, when set, makes a start waiting until
// the machine clock reaches the delay. Fails only when the store or the
// record cannot be read.
[[nodiscard]] Result<std::vector<FireResult>> FireEvent(const std::filesystem::path& root, TriggerType type,
                                                        std::string_view user_sid, bool with_delays);

// Whose runs an event starts: a user principal's task once (an empty SID);
// a group task for the user who logs on (`logon_sid`), else for every
// logged-on member.
[[nodiscard]] std::vector<std::string> Members(const machine::MachineInfo& info, const RegisteredTask& task,
                                               std::string_view logon_sid);

// The task host's program: started by Launch for one run, it starts the
// action, reports the process on its standard output and records the end.
int TaskHostMain(int argc, char** argv);

}  // namespace platform::taskscheduler::internal
