// Internals of the simulated processes, shared by process*, service* and
// security* sources of the simulation backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "platform/process.h"
#include "simcontrol/machine.h"

namespace platform::process {

// What a process handle holds here: a pidfd of the host process (closed with
// the handle) and the process's start ticks, which tell a reused id apart.
struct Process::Impl {
  Impl(int pidfd, std::uint64_t start_ticks) : pidfd(pidfd), start_ticks(start_ticks) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  int pidfd = -1;
  std::uint64_t start_ticks = 0;
};

}  // namespace platform::process

namespace platform::process::internal {

// An error carrying a Win32 code with Windows' own text for it.
[[nodiscard]] errors::Error Win32(std::uint32_t code);
// The same with "<context>: " in front.
[[nodiscard]] errors::Error Win32(std::uint32_t code, std::string_view context);

// What the host tells of one of its processes.
struct HostProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint64_t start_ticks = 0;  // start time in clock ticks after boot: tells reused ids apart
  char state = '?';               // R, S, D, Z (ended, not reaped), ...
  std::optional<std::string> machine;  // ZARVO_MACHINE of its start environment
  std::optional<std::string> sid, elevated, session;  // its identity variables
};

// Reads /proc/<pid>; nullopt when the process is gone or cannot be read. A
// process that has ended but was not reaped has no environment.
[[nodiscard]] std::optional<HostProcess> ReadHostProcess(std::uint32_t pid);
// The start ticks alone (nullopt when gone).
[[nodiscard]] std::optional<std::uint64_t> ReadStartTicks(std::uint32_t pid);
// Every process id of the host, ascending.
[[nodiscard]] std::vector<std::uint32_t> ListPids();
// The host path of the process's image (" (deleted)" removed).
[[nodiscard]] std::optional<std::filesystem::path> HostExe(std::uint32_t pid);

// The machine root in canonical form, for comparing with ZARVO_MACHINE texts.
[[nodiscard]] std::filesystem::path CanonicalRoot(const std::filesystem::path& root);
// True when the process was started for the machine whose canonical root is given.
[[nodiscard]] bool OnMachine(const HostProcess& process, const std::filesystem::path& canonical_root);
// The identity a process runs with: its identity variables, else the console
// user, not elevated (an empty SID when nobody is logged on).
[[nodiscard]] ProcessIdentity IdentityOf(const HostProcess& process, const machine::MachineInfo& info);

// The running process's identity as a ProcessIdentity (SYSTEM is elevated).
[[nodiscard]] errors::Result<ProcessIdentity> CallerIdentity();

// The layer's record of a process it started or terminated:
// <root>/state/processes/<pid>.json.
struct ProcessRecord {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string image;  // Windows path
  ProcessIdentity identity;
  std::optional<std::uint32_t> exit_code;       // written when it ended and its code was seen
  std::optional<std::uint32_t> terminate_code;  // written by TerminateProcess before the kill
};

// Reads the record of this very process (pid and start ticks must match).
[[nodiscard]] std::optional<ProcessRecord> ReadRecord(const std::filesystem::path& root, std::uint32_t pid,
                                                      std::uint64_t start_ticks);
// Changes the record under the records' lock (a new record when there is none
// for this process); best effort: a record that cannot be written is skipped.
void UpdateRecord(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t start_ticks,
                  const std::function<void(ProcessRecord&)>& change);

// Appends one line to <root>/state/launches.jsonl (best effort). A program
// of the host is marked "host_program": true, its host path in "exe".
void AppendLaunch(const std::filesystem::path& root, const ProcessIdentity& who, std::uint32_t pid,
                  std::string_view image, const std::vector<std::string>& args, bool hidden,
                  bool host_program = false);

// Reaps a child of this process when it ends and records its exit code.
void WatchChild(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t start_ticks);
// The exit code of an ended child watched by this process; waits briefly for
// the watcher. nullopt for processes that are not such children, and for a
// child the host reaped elsewhere (its status is lost).
[[nodiscard]] std::optional<std::uint32_t> ChildExitCode(std::uint32_t pid, std::uint64_t start_ticks);

// pidfd_open and pidfd_send_signal(SIGKILL) (-1 / false on failure, errno set).
[[nodiscard]] int PidfdOpen(std::uint32_t pid);
[[nodiscard]] bool PidfdKill(int pidfd);
// A descriptor that polls as ended, standing for a child that ended and was
// reaped by the host before its pidfd could be opened (a host that ignores
// SIGCHLD); -1 when none can be made.
[[nodiscard]] int EndedPidfd();

// True once the process behind the pidfd has ended.
[[nodiscard]] bool Exited(int pidfd);

// A handle on the host process behind `pidfd` (taken over; an invalid handle
// when it is negative) with `access`.
[[nodiscard]] Process MakeProcess(int pidfd, std::uint32_t pid, std::uint64_t start_ticks, std::uint32_t access);
// The pidfd of a handle (-1 when invalid) and the start ticks of its process
// (0 when invalid).
[[nodiscard]] int Pidfd(const Process& process);
[[nodiscard]] std::uint64_t StartTicks(const Process& process);

// Opens a process of the machine without permission checks (the caller has
// decided): ERROR_INVALID_PARAMETER when it is not running on the machine.
[[nodiscard]] errors::Result<Process> OpenOnMachine(const std::filesystem::path& root, std::uint32_t pid,
                                                    std::uint32_t access);

// The Windows environment of an account (USERPROFILE, APPDATA, ..., and HOME
// as the profile, which the programs' "~" stands for).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> AccountEnvironment(
    const machine::MachineInfo& info, const machine::Account& account);

// What the layer's own starts (services) add to StartOptions.
struct SpawnExtras {
  std::optional<std::filesystem::path> output;  // host file for standard output and error
  std::optional<std::filesystem::path> cwd;     // host folder to start in
  // A program of the host started as it is, for the machine's operator only
  // (never reachable from CreateProcess): no Windows path is mapped, the
  // image is the host file, HOME is the host folder of the account's
  // profile, and the launch is journaled with the host path.
  std::optional<std::filesystem::path> host_program;
};

[[nodiscard]] errors::Result<ProcessInformation> Spawn(const std::filesystem::path& root,
                                                       const ProcessIdentity& who,
                                                       std::string_view application,
                                                       std::string_view command_line,
                                                       const StartOptions& options,
                                                       const SpawnExtras& extras);


// Whole-file helpers for the layer's state files: write through a temporary
// file and a rename; read the whole file (nullopt when missing).
[[nodiscard]] errors::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content);
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// An exclusive lock on a lock file, released when destroyed.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  [[nodiscard]] bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform::process::internal
