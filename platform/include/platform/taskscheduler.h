// The Task Scheduler, shaped like Task Scheduler 2.0 through COM
// (ITaskService, ITaskFolder, IRegisteredTask, ITaskDefinition): connect to the
// local machine with the caller's identity, look at folders and tasks,
// register, run now and delete them.
//
// Paths are the Task Scheduler's: "\" is the root folder, "\Brand\S-1-5-21-...\Start"
// a task in a subfolder (the leading backslash may be left out). Names are
// compared without regard to letter case and keep the case they were made with.
//
// Every failure is an errors::Error whose code is an HRESULT as the COM API
// gives it: a missing task or folder 0x80070002, access denied 0x80070005, a
// bad name 0x8007007B, a principal that cannot run now 0x800704DD, a call on
// another thread than the connection's 0x8001010E, a call on a closed
// connection 0x80070006.
//
// Each task and folder has a security descriptor, checked as the caller's
// token allows: changing, replacing or deleting a task needs write or delete
// access to it, running it run access, registering a task or making a folder
// in a folder that folder's add access, deleting a folder delete access to it
// and to all it holds. The root folder gives SYSTEM and Administrators full
// control and users read, passed on below, and lets users register tasks in
// it; CREATOR OWNER has full control below. A new folder takes what its
// parent passes on and is owned by its maker; a new task takes what its
// folder passes on, is owned by whoever registered it (Administrators for an
// elevated administrator) and lets its principal's user read and run it. A
// replaced task keeps its descriptor. Reading tasks and folders is not checked.
//
// On the simulated machine the store is <root>/state/tasks/: one folder per
// task folder, one JSON file per task. Running a task really starts its action
// as the task's principal (process::StartProcessAs), in that account's own
// environment, and records the start in the launch journal; a task host
// process waits on each run and records its end. A run follows the task's
// multiple-instances policy, restart on failure and execution time limit on
// the machine clock. Boot triggers fire on a reboot, logon triggers on a
// logon, time and daily triggers when the machine clock is advanced
// (simcontrol/taskscheduler.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors/errors.h"

namespace platform::taskscheduler {

using errors::Result;
using errors::Status;

// HRESULTs of this module.
inline constexpr std::uint32_t kHresultFileNotFound = 0x80070002;     // missing task or folder
inline constexpr std::uint32_t kHresultPathNotFound = 0x80070003;
inline constexpr std::uint32_t kHresultAccessDenied = 0x80070005;
inline constexpr std::uint32_t kHresultInvalidArg = 0x80070057;
inline constexpr std::uint32_t kHresultInvalidName = 0x8007007B;
inline constexpr std::uint32_t kHresultAlreadyExists = 0x800700B7;
inline constexpr std::uint32_t kHresultNotLoggedOn = 0x800704DD;      // interactive principal not logged on
inline constexpr std::uint32_t kHresultNoneMapped = 0x80070534;       // principal names no account
inline constexpr std::uint32_t kHresultWrongThread = 0x8001010E;      // RPC_E_WRONG_THREAD
inline constexpr std::uint32_t kHresultTaskDisabled = 0x80041326;     // SCHED_E_TASK_DISABLED
inline constexpr std::uint32_t kHresultStartOnDemand = 0x80041328;    // SCHED_E_START_ON_DEMAND
inline constexpr std::uint32_t kHresultInvalidHandle = 0x80070006;    // a closed connection

// TASK_LOGON_TYPE.
inline constexpr int kLogonNone = 0;
inline constexpr int kLogonPassword = 1;
inline constexpr int kLogonS4U = 2;
inline constexpr int kLogonInteractiveToken = 3;
inline constexpr int kLogonGroup = 4;
inline constexpr int kLogonServiceAccount = 5;
inline constexpr int kLogonInteractiveTokenOrPassword = 6;

// TASK_RUNLEVEL.
inline constexpr int kRunLevelLua = 0;
inline constexpr int kRunLevelHighest = 1;

// TASK_INSTANCES_POLICY.
inline constexpr int kInstancesParallel = 0;
inline constexpr int kInstancesQueue = 1;
inline constexpr int kInstancesIgnoreNew = 2;
inline constexpr int kInstancesStopExisting = 3;

struct RegistrationInfo {
  std::string author;
  std::string description;
  std::string source;
  std::string date;  // registration date as given (ISO 8601 local time)
};

struct Principal {
  std::string user_id;   // a SID, "SYSTEM", an account name or DOMAIN\name; empty with a group
  std::string group_id;  // a group's SID or name ("S-1-5-32-545"); empty with a user
  int logon_type = kLogonInteractiveToken;
  int run_level = kRunLevelLua;
};

enum class TriggerType { Time, Daily, Boot, Logon };

// Periods are ISO 8601 duration texts ("PT60S"), boundaries local date-times
// ("2026-01-02T10:15:00"); empty text: not set.
struct Trigger {
  TriggerType type = TriggerType::Time;
  bool enabled = true;
  std::string start_boundary;
  std::string end_boundary;
  std::string execution_time_limit;
  std::string repetition_interval;
  std::string repetition_duration;
  std::string delay;          // boot and logon triggers
  std::string user_id;        // logon trigger: whose logon; empty: any user's
  int days_interval = 0;      // daily trigger
  std::string random_delay;   // daily and time triggers
};

struct IdleSettings {
  std::string idle_duration = "PT10M";
  std::string wait_timeout = "PT1H";
  bool stop_on_idle_end = true;
  bool restart_on_idle = false;
};

// ITaskSettings with the defaults of a new definition.
struct Settings {
  bool enabled = true;
  bool hidden = false;
  bool allow_demand_start = true;
  bool allow_hard_terminate = true;
  bool disallow_start_if_on_batteries = true;
  bool stop_if_going_on_batteries = true;
  bool wake_to_run = false;
  bool run_only_if_idle = false;
  bool run_only_if_network_available = false;
  bool start_when_available = false;
  int compatibility = 2;
  int priority = 7;
  int multiple_instances = kInstancesIgnoreNew;
  int restart_count = 0;
  std::string restart_interval;
  std::string execution_time_limit = "PT72H";
  IdleSettings idle;
};

// The one program action (IExecAction).
struct ExecAction {
  std::string path;               // Windows path of the program
  std::string arguments;          // the arguments as one command-line text
  std::string working_directory;  // empty: the system's default
};

struct TaskDefinition {
  RegistrationInfo registration_info;
  Principal principal;
  std::vector<Trigger> triggers;
  Settings settings;
  std::optional<ExecAction> action;
};

// A task as the store holds it (IRegisteredTask).
struct RegisteredTask {
  std::string name;  // "Start"
  std::string path;  // "\Brand\S-1-5-21-...\Start"
  TaskDefinition definition;
};

// What became of a start: a process running, a start queued behind the
// task's running instance (multiple-instances policy Queue), or nothing as
// an instance runs already (IgnoreNew).
enum class InstanceState { Running, Queued, Ignored };

// A started instance (IRunningTask): released at once by callers that do not
// need it. `pid` is 0 unless running.
struct RunningTask {
  std::string path;
  std::uint32_t pid = 0;
  InstanceState state = InstanceState::Running;
};

// An open connection to the local Task Scheduler (ITaskService after
// CoInitializeEx(MULTITHREADED) and Connect()). It binds the thread that
// opened it: every call from another thread fails with kHresultWrongThread.
// Closed when destroyed or by Close.
class TaskService {
 public:
  TaskService() = default;
  TaskService(TaskService&& other) noexcept;
  TaskService& operator=(TaskService&& other) noexcept;
  TaskService(const TaskService&) = delete;
  TaskService& operator=(const TaskService&) = delete;
  ~TaskService();

  [[nodiscard]] bool IsConnected() const { return !root_.empty(); }
  // Ends the connection; closing a closed one does nothing.
  void Close() noexcept;

  // GetFolder: the folder's path as stored ("\" for the root). A missing
  // folder: kHresultFileNotFound; a malformed path: kHresultInvalidName.
  [[nodiscard]] Result<std::string> GetFolder(std::string_view path) const;
  // GetTasks(TASK_ENUM_HIDDEN): the tasks directly in a folder, hidden ones
  // included, by name. A missing folder: kHresultFileNotFound.
  [[nodiscard]] Result<std::vector<RegisteredTask>> GetTasks(std::string_view folder) const;
  // GetFolders: the names of a folder's subfolders. Missing: kHresultFileNotFound.
  [[nodiscard]] Result<std::vector<std::string>> GetFolders(std::string_view folder) const;
  // GetTask. A missing task or folder: kHresultFileNotFound.
  [[nodiscard]] Result<RegisteredTask> GetTask(std::string_view path) const;
  // RegisterTaskDefinition(TASK_CREATE_OR_UPDATE): creates the missing
  // folders and replaces a task at that path. A caller that is neither
  // elevated nor SYSTEM may register only tasks whose principal is its own
  // account; replacing needs write access to the task, a new task add access
  // to its folder, each missing folder add-folder access to the one above
  // (else kHresultAccessDenied and nothing is made); a definition without an
  // action or principal, kHresultInvalidArg; a folder in the way of the name,
  // or a task in the way of a folder, kHresultAlreadyExists.
  [[nodiscard]] Result<RegisteredTask> RegisterTask(std::string_view path, const TaskDefinition& definition) const;
  // Run (no parameters, flags, session or user): starts the action as the
  // task's principal and returns without waiting. With a run alive, the
  // multiple-instances policy decides: IgnoreNew starts nothing (Ignored),
  // Queue starts it when the runs have ended (Queued), StopExisting
  // terminates them first, Parallel starts another. Missing task:
  // kHresultFileNotFound; a caller without run access to the task:
  // kHresultAccessDenied; disabled: kHresultTaskDisabled;
  // not startable on demand: kHresultStartOnDemand; an unknown principal:
  // kHresultNoneMapped; an interactive-token principal (or group) with nobody of it logged on:
  // kHresultNotLoggedOn; no action: kHresultInvalidArg; the start's own failure
  // (a missing program) as its HRESULT.
  [[nodiscard]] Result<RunningTask> Run(std::string_view path) const;
  // DeleteTask. Missing (or a folder): kHresultFileNotFound; a caller without
  // delete access to the task: kHresultAccessDenied.
  [[nodiscard]] Status DeleteTask(std::string_view path) const;
  // DeleteFolder together with its tasks and subfolders. Needs delete access
  // to the folder and to everything in it (kHresultAccessDenied, nothing
  // deleted); the root folder cannot be deleted (kHresultAccessDenied);
  // missing: kHresultFileNotFound.
  [[nodiscard]] Status DeleteFolder(std::string_view path) const;

  // Backend use only.
  TaskService(std::filesystem::path root, std::string sid, bool elevated, std::uint32_t session);
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

 private:
  [[nodiscard]] Status CheckThread() const;

  std::filesystem::path root_;
  std::string sid_;
  bool elevated_ = false;
  std::uint32_t session_ = 0;
  std::thread::id thread_;
};

// Connects to the local Task Scheduler as the calling process (no server,
// domain, user or password). Fails without a machine root or when the caller's
// identity cannot be read.
[[nodiscard]] Result<TaskService> Connect();

// True when the error chain carries kHresultFileNotFound or kHresultPathNotFound.
[[nodiscard]] bool IsNotFound(const errors::Error& error);

}  // namespace platform::taskscheduler
