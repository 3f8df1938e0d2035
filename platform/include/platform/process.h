// Processes, shaped like the Win32 process calls the programs make:
// the Toolhelp snapshot, OpenProcess with access rights, image-path query,
// termination with an exit code, waiting, exit codes and CreateProcess.
//
// On the simulated machine a process "on the machine" is a host process whose
// environment (as the process was started) names this machine's root in
// ZARVO_MACHINE. Its account, elevation and session are the identity
// variables it was started with (identity.h). Every failure is an
// errors::Error carrying a Win32 code (see win32_error.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace platform::process {

using errors::Result;
using errors::Status;

// Process access rights.
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessVmRead = 0x0010;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kProcessAllAccess = 0x001FFFFF;

// GetExitCodeProcess of a process that still runs.
inline constexpr std::uint32_t kStillActive = 259;

// WaitForSingleObject.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;

// Win32 codes this module gives besides those of win32_error.h.
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorBadExeFormat = 193;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kErrorNoneMapped = 1332;

// One entry of a process snapshot (PROCESSENTRY32W).
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string exe_file;  // the image's file name alone ("ZarvoUpdate.exe")
};

// CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) walked with Process32First and
// Process32Next: the processes on the machine, by ascending process id. Fails
// only when there is no machine root.
[[nodiscard]] Result<std::vector<ProcessEntry>> SnapshotProcesses();

// The account a process runs as (what its token tells).
struct ProcessIdentity {
  std::string sid;
  bool elevated = false;
  std::uint32_t session = 0;
};

// An open process handle, closed when destroyed. It stays bound to the process
// it was opened for, even when the process id is reused later.
class Process {
 public:
  Process() noexcept;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  [[nodiscard]] bool IsValid() const { return impl_ != nullptr; }
  [[nodiscard]] std::uint32_t Pid() const { return pid_; }
  [[nodiscard]] std::uint32_t Access() const { return access_; }
  // CloseHandle; closing an invalid handle does nothing.
  void Close() noexcept;

  // Backend use only: the backend's own state of an open handle.
  struct Impl;
  Process(std::unique_ptr<Impl> impl, std::uint32_t pid, std::uint32_t access);
  [[nodiscard]] const Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  std::uint32_t pid_ = 0;
  std::uint32_t access_ = 0;
};

// OpenProcess. A process id that is not a running process on this machine:
// ERROR_INVALID_PARAMETER (87). Rights are granted as Windows grants them to
// the calling process: everything to an elevated or SYSTEM caller; to the
// same account everything, except that a non-elevated caller gets only
// query-limited-information and synchronize on an elevated process; nothing
// on another account's process (ERROR_ACCESS_DENIED, 5).
[[nodiscard]] Result<Process> OpenProcess(std::uint32_t access, std::uint32_t pid);

// Liveness as OpenProcess reports it: success when the process runs (access
// denied counts as running), else the error of the open, which says why it
// does not ("OpenProcess" is not added; ERROR_INVALID_PARAMETER for a process
// that is gone).
[[nodiscard]] Status CheckAlive(std::uint32_t pid);

// QueryFullProcessImageName (Win32 path form): the Windows path of the
// process's image. Needs query-information or query-limited-information
// (else ERROR_ACCESS_DENIED). An image the layer cannot name (outside the
// machine's drives and not started by the layer): ERROR_GEN_FAILURE.
[[nodiscard]] Result<std::string> QueryFullProcessImageName(const Process& process);

// OpenProcessToken + GetTokenInformation: who the process runs as. Needs
// query rights as above.
[[nodiscard]] Result<ProcessIdentity> GetProcessIdentity(const Process& process);

// TerminateProcess: ends the process with `exit_code`, which waiters see in
// GetExitCodeProcess. Needs kProcessTerminate (else ERROR_ACCESS_DENIED); a
// process that has already exited: ERROR_ACCESS_DENIED, as on Windows. Returns
// as soon as the termination is under way, like Windows; wait to see it end.
[[nodiscard]] Status TerminateProcess(const Process& process, std::uint32_t exit_code);

// WaitForSingleObject on a process: kWaitObject0 once it has exited,
// kWaitTimeout after `timeout_ms` (kInfinite: no limit). Needs kSynchronize
// (else ERROR_ACCESS_DENIED).
[[nodiscard]] Result<std::uint32_t> WaitForSingleObject(const Process& process,
                                                        std::uint32_t timeout_ms);

// GetExitCodeProcess: kStillActive while the process runs, else its exit
// code. Needs query rights (else ERROR_ACCESS_DENIED). The code of an exited
// process is known when this process started it, when it was terminated
// through TerminateProcess, or when the process that started it was still
// running when it ended; otherwise ERROR_NOT_FOUND.
[[nodiscard]] Result<std::uint32_t> GetExitCodeProcess(const Process& process);

// ---- Command lines (CommandLineToArgvW rules, both ways) ----

// One argument quoted for a Windows command line: in double quotes when it is
// empty or holds a blank or tab; backslashes before a quote (and before the
// closing quote) doubled and quotes escaped.
[[nodiscard]] std::string EscapeArg(std::string_view arg);

// A command line from the program (args[0]) and its arguments: the program in
// double quotes when it is empty or holds a blank or tab (a program name never
// holds a quote; quotes in it are dropped), each argument after one blank,
// escaped with EscapeArg. An empty list gives the empty text.
[[nodiscard]] std::string BuildCommandLine(std::span<const std::string> args);

// CommandLineToArgvW: the program name (first token: up to the next quote when
// it starts with one, else up to the first blank or tab, taken verbatim) and
// the arguments (2n backslashes and a quote: n backslashes and a quote that
// opens or closes quoting; 2n+1 and a quote: n backslashes and a literal
// quote; other backslashes literal; "" inside quotes: a literal quote). The
// empty text gives an empty list.
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view command_line);

// ---- Starting processes ----

struct StartOptions {
  // The child's current folder (Windows path); empty: the caller's.
  std::string current_directory;
  // Started with its window hidden (recorded; the simulated machine shows no
  // windows).
  bool hidden = false;
  // Awaited: CreateProcess returns once the process has ended, with its exit
  // code in ProcessInformation::exit_code (left empty when the code cannot be
  // read: on the simulated machine, when the host reaped the child itself
  // because this process ignores SIGCHLD).
  bool wait = false;
  // With `wait`: standard output and standard error go together into one pipe
  // that the caller reads until the program and everything that inherited
  // the pipe have closed it (a CreatePipe handle in STARTUPINFO's hStdOutput
  // and hStdError); the bytes come back in ProcessInformation::output.
  // Without `wait`: ERROR_INVALID_PARAMETER, and nothing is started.
  bool collect_output = false;
  // CREATE_NEW_PROCESS_GROUP.
  bool new_process_group = false;
  // Detached from the caller's terminal session (as services are started).
  bool new_session = false;
  // true: the caller's environment is inherited, the account's Windows
  // variables replacing those of the caller; false: only the account's
  // environment (CreateEnvironmentBlock without inheritance) and what the host
  // needs to run programs (PATH, LD_LIBRARY_PATH, LANG).
  bool inherit_environment = true;
  // Variables set in the child after all others.
  std::vector<std::pair<std::string, std::string>> environment;
  // Run as another account (CreateProcessAsUser); nullopt: as the caller. The
  // session defaults to the account's logged-on session, else the caller's.
  std::optional<std::string> run_as_sid;
  bool run_as_elevated = false;
  std::optional<std::uint32_t> run_as_session;
};

struct ProcessInformation {
  Process process;  // all access
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> exit_code;  // set when StartOptions::wait and the code could be read
  std::string output;  // with StartOptions::collect_output: standard output and error as written
};

// CreateProcess: starts the image at the Windows path `application` (empty:
// the first token of the command line) with `command_line` (the whole line,
// program first, as Windows passes it; empty: the quoted application alone).
// The host program is the file the Windows path maps to below the drive. The
// child receives ZARVO_MACHINE, the identity variables of its account and the
// account's Windows environment (USERPROFILE, APPDATA, LOCALAPPDATA,
// PROGRAMDATA, TEMP, TMP, SystemRoot, ...). Every start is appended to the
// launch journal <root>/state/launches.jsonl.
// Failures: image missing ERROR_FILE_NOT_FOUND, folder missing or a path off
// the drives ERROR_PATH_NOT_FOUND, not a program ERROR_BAD_EXE_FORMAT, a
// folder ERROR_ACCESS_DENIED; unknown run-as account ERROR_NONE_MAPPED; another
// account or another elevation without SYSTEM ERROR_PRIVILEGE_NOT_HELD; an
// elevated start of a standard account ERROR_ACCESS_DENIED.
[[nodiscard]] Result<ProcessInformation> CreateProcess(std::string_view application,
                                                       std::string_view command_line,
                                                       const StartOptions& options = {});

// ---- Loopback listeners ----

// GetExtendedTcpTable(TCP_TABLE_OWNER_PID_LISTENER) searched for `port`: the id
// of the process that listens for TCP connections to 127.0.0.1:`port` (bound
// to it, to every IPv4 address, or as a dual-stack IPv6 socket bound to the
// mapped loopback or every address). No such listener: ERROR_NOT_FOUND
// (1168); the table cannot be read: ERROR_GEN_FAILURE (31). The listener's
// process need not be on this machine: OpenProcess it to find out.
[[nodiscard]] Result<std::uint32_t> GetLoopbackListenerPid(std::uint16_t port);

// GetExtendedTcpTable(TCP_TABLE_OWNER_PID_CONNECTIONS) searched for the
// established connection between 127.0.0.1:`peer_port` and
// 127.0.0.1:`local_port`: the id of the process that owns its client end (the
// socket bound to `peer_port`), as a server finds who called it. IPv4 and
// dual-stack IPv6 sockets alike. No such connection: ERROR_NOT_FOUND (1168);
// the table cannot be read: ERROR_GEN_FAILURE (31). The owner need not be on
// this machine: OpenProcess it to find out.
[[nodiscard]] Result<std::uint32_t> GetLoopbackPeerPid(std::uint16_t local_port, std::uint16_t peer_port);

// ---- The running process ----

// GetCurrentProcessId: the running process's id. Never fails.
[[nodiscard]] std::uint32_t GetCurrentProcessId();

// GetModuleFileName(NULL): the Windows path of the running process's own
// executable ("C:\Program Files\Zarvo\ZarvoUpdate.exe"). On the simulated
// machine: the image's host file mapped back to the machine's drives. No
// machine root: that error; an image outside the machine's drives: the error
// of machine::FromHost.
[[nodiscard]] Result<std::string> GetModuleFileName();

// CommandLineToArgvW(GetCommandLineW()): the arguments the process was
// started with, program first, as they were given (a relative program name
// stays relative). Never fails; empty when they cannot be read.
[[nodiscard]] std::vector<std::string> GetCommandLineArgs();

}  // namespace platform::process
