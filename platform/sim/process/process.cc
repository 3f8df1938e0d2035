// Process handles: snapshot, open with access rights, image path, identity,
// termination, waiting and exit codes.
#include "platform/process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>

#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"

namespace platform::process {

using internal::Win32;

// The Impl owns the pidfd and cannot be copied, so two handles never close the same descriptor.
Process::Impl::~Impl() {
  if (pidfd >= 0) ::close(pidfd);
}

Process::Process(std::unique_ptr<Impl> impl, std::uint32_t pid, std::uint32_t access)
    : impl_(std::move(impl)), pid_(pid), access_(access) {}

// These are defaulted here and not in the class because destroying a unique_ptr to Impl needs the
// complete type, which process_internal.h supplies.
Process::Process() noexcept = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;
Process::~Process() = default;

// Closes the pidfd through ~Impl. A second call finds nothing to drop, and the pid and access mask
// stay readable.
void Process::Close() noexcept { impl_.reset(); }

namespace internal {

// Takes ownership of the pidfd. With a negative one the handle still carries pid and access but
// has no Impl, so Pidfd gives -1 and StartTicks gives 0.
Process MakeProcess(int pidfd, std::uint32_t pid, std::uint64_t start_ticks, std::uint32_t access) {
  if (pidfd < 0) return Process(nullptr, pid, access);
  return Process(std::make_unique<Process::Impl>(pidfd, start_ticks), pid, access);
}

// The descriptor is borrowed: it stays owned by the handle and must not be closed or kept beyond
// it.
int Pidfd(const Process& process) { return process.impl() != nullptr ? process.impl()->pidfd : -1; }

std::uint64_t StartTicks(const Process& process) {
  return process.impl() != nullptr ? process.impl()->start_ticks : 0;
}

// Reads the start ticks, opens the pidfd, then reads the ticks again; equal ticks show that the
// pidfd belongs to the process that was checked. If pid 500 started at tick 1000, ended, and was
// reused at tick 2000, the second look differs and the open fails as for a missing process.
Result<Process> OpenOnMachine(const std::filesystem::path& root, std::uint32_t pid, std::uint32_t access) {
  auto host = ReadHostProcess(pid);
  if (pid == 0 || !host || !OnMachine(*host, CanonicalRoot(root))) return errors::Fail(Win32(kErrorInvalidParameter));
  int pidfd = internal::PidfdOpen(pid);
  if (pidfd < 0) return errors::Fail(Win32(kErrorInvalidParameter));
  // The id may have been reused between the look and the open.
  if (ReadStartTicks(pid) != host->start_ticks) {
    ::close(pidfd);
    return errors::Fail(Win32(kErrorInvalidParameter));
  }
  return MakeProcess(pidfd, pid, host->start_ticks, access);
}

}  // namespace internal

namespace {

// Either right is enough for a query, since NeedRights asks for an overlap and not for the full
// mask.
constexpr std::uint32_t kQueryRights = kProcessQueryInformation | kProcessQueryLimitedInformation;

// The rights Windows grants `caller` on a process of `target`.
std::uint32_t GrantedRights(const ProcessIdentity& caller, const ProcessIdentity& target) {
  // The order decides: an elevated caller gets everything before SIDs are compared. A caller that
  // is not elevated gets nothing on another user's process, and on an elevated process of its own
  // user it may only wait and make limited queries.
  if (caller.elevated) return kProcessAllAccess;
  if (caller.sid != target.sid) return 0;
  if (target.elevated) return kProcessQueryLimitedInformation | kSynchronize;
  return kProcessAllAccess;
}

// Passes when the handle holds at least one bit of `any_of`. Validity is tested first, so after
// success callers can use the pidfd without checking for -1.
Status NeedRights(const Process& process, std::uint32_t any_of) {
  if (!process.IsValid()) return errors::Fail(Win32(kErrorInvalidHandle));
  if ((process.Access() & any_of) == 0) return errors::Fail(Win32(kErrorAccessDenied));
  return {};
}

// The Windows path of a machine process's image: the host image mapped back
// to the drive, else what the layer recorded when it started the process.
Result<std::string> ImagePath(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t start_ticks) {
  if (auto exe = internal::HostExe(pid)) {
    if (auto windows = machine::FromHost(internal::CanonicalRoot(root), *exe)) return *windows;
  }
  // The record is matched by pid and start ticks, so one left by an earlier process with the same
  // id is not used.
  if (auto record = internal::ReadRecord(root, pid, start_ticks); record && !record->image.empty()) {
    return record->image;
  }
  return errors::Fail(Win32(process::kErrorGenFailure));
}

// Cuts after the last separator of either kind: "C:\Dir\a.exe" gives "a.exe", and a name without
// separators comes back whole.
std::string BaseName(std::string_view windows_path) {
  auto slash = windows_path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1));
}

}  // namespace

Result<std::vector<ProcessEntry>> SnapshotProcesses() {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  auto canonical = internal::CanonicalRoot(root);
  std::vector<ProcessEntry> entries;
  for (auto pid : internal::ListPids()) {
    auto host = internal::ReadHostProcess(pid);
    // A process may end between the listing and this read; it is left out and the snapshot goes
    // on.
    if (!host || !internal::OnMachine(*host, canonical)) continue;
    ProcessEntry entry{pid, host->parent_pid, {}};
    // Without a Windows path the host file name is used; without that either, the entry is still
    // listed with an empty name.
    if (auto image = ImagePath(root, pid, host->start_ticks)) {
      entry.exe_file = BaseName(*image);
    } else if (auto exe = internal::HostExe(pid)) {
      entry.exe_file = exe->filename().string();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Existence is checked before rights: a process not on the machine gives an invalid parameter, and
// one that is there but off limits gives access denied. CheckAlive relies on that difference.
Result<Process> OpenProcess(std::uint32_t access, std::uint32_t pid) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto caller, internal::CallerIdentity());
  auto host = internal::ReadHostProcess(pid);
  if (pid == 0 || !host || !internal::OnMachine(*host, internal::CanonicalRoot(root))) {
    return errors::Fail(Win32(kErrorInvalidParameter));
  }
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  auto target = internal::IdentityOf(*host, info);
  // One right that is not granted refuses the whole request. Asking for terminate and synchronize
  // on an elevated process of the same user leaves the terminate bit over, so the open is denied
  // even though synchronize alone would pass.
  if ((access & ~GrantedRights(caller, target)) != 0) return errors::Fail(Win32(kErrorAccessDenied));
  return internal::OpenOnMachine(root, pid, access);
}

Status CheckAlive(std::uint32_t pid) {
  auto process = OpenProcess(kSynchronize | kReadControl | kProcessQueryInformation, pid);
  // Denied access counts as alive, because OpenProcess refuses rights only after it has found the
  // process. A handle that did open is closed on return.
  if (process || process.error().Code() == kErrorAccessDenied) return {};
  return errors::Fail(process.error());
}

Result<std::string> QueryFullProcessImageName(const Process& process) {
  if (auto ok = NeedRights(process, kQueryRights); !ok) return errors::Fail(ok.error());
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  return ImagePath(*root, process.Pid(), internal::StartTicks(process));
}

Result<ProcessIdentity> GetProcessIdentity(const Process& process) {
  if (auto ok = NeedRights(process, kQueryRights); !ok) return errors::Fail(ok.error());
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  // An ended process has no environment left to read, so its identity can only come from the
  // record.
  if (!internal::Exited(internal::Pidfd(process))) {
    auto host = internal::ReadHostProcess(process.Pid());
    auto info = machine::Load(*root);
    // Equal ticks rule out a later process with the same id, and a missing machine value means the
    // environment could not be read. In either case the record is tried instead.
    if (host && host->start_ticks == internal::StartTicks(process) && host->machine && info) {
      return internal::IdentityOf(*host, *info);
    }
  }
  if (auto record = internal::ReadRecord(*root, process.Pid(), internal::StartTicks(process))) return record->identity;
  return errors::Fail(Win32(kErrorInvalidHandle));
}

Status TerminateProcess(const Process& process, std::uint32_t exit_code) {
  if (auto ok = NeedRights(process, kProcessTerminate); !ok) return ok;
  // Refused before the record is touched, so a process that has already ended keeps the code it
  // has.
  if (internal::Exited(internal::Pidfd(process))) return errors::Fail(Win32(kErrorAccessDenied));
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  // The code is on record before the process dies, so that whoever sees it
  // end reads the code it was given.
  internal::UpdateRecord(*root, process.Pid(), internal::StartTicks(process),
                         [&](internal::ProcessRecord& record) { record.terminate_code = exit_code; });
  if (!internal::PidfdKill(internal::Pidfd(process))) {
    // The kill failed, so the code is withdrawn; otherwise GetExitCodeProcess could report it once
    // the process ends by itself.
    internal::UpdateRecord(*root, process.Pid(), internal::StartTicks(process),
                           [](internal::ProcessRecord& record) { record.terminate_code.reset(); });
    return errors::Fail(Win32(kErrorAccessDenied));
  }
  return {};
}

// A pidfd becomes readable when its process ends, so poll does the waiting. The deadline is fixed
// once, so a wait interrupted by a signal resumes with only the time left.
Result<std::uint32_t> WaitForSingleObject(const Process& process, std::uint32_t timeout_ms) {
  ZARVO_RETURN_IF_ERROR(NeedRights(process, kSynchronize));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // poll takes an int and reads a negative value as no limit, hence both bounds. A timeout of
      // 3,000,000,000 ms is first cut to 2,147,483,647; when that slice runs out the check below
      // sees INT_MAX and loops with the remaining 852,516,353 ms. A timeout of 0 polls once
      // without blocking.
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd fd{internal::Pidfd(process), POLLIN, 0};
    int ready = ::poll(&fd, 1, wait_ms);
    if (ready > 0) return kWaitObject0;
    if (ready == 0 && timeout_ms != kInfinite && wait_ms < INT_MAX) return kWaitTimeout;
    if (ready < 0 && errno != EINTR) return errors::Fail(Win32(kErrorInvalidHandle));
  }
}

Result<std::uint32_t> GetExitCodeProcess(const Process& process) {
  if (auto ok = NeedRights(process, kQueryRights); !ok) return errors::Fail(ok.error());
  if (!internal::Exited(internal::Pidfd(process))) return kStillActive;
  // Sources are tried from the most direct down: the code seen by this process's own child
  // watcher, then the record.
  if (auto code = internal::ChildExitCode(process.Pid(), internal::StartTicks(process))) return *code;
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  if (auto record = internal::ReadRecord(*root, process.Pid(), internal::StartTicks(process))) {
    // A code seen when the process ended outranks the one TerminateProcess asked for.
    if (record->exit_code) return *record->exit_code;
    if (record->terminate_code) return *record->terminate_code;
  }
  return errors::Fail(Win32(process::kErrorNotFound, fmt::format("exit code of process {}", process.Pid())));
}

// Works in two passes: every chosen process is killed first, then all are waited for together. No
// caller rights are checked, an empty `select` chooses every process of the machine but the
// calling one, and the count returned is of processes killed, whether or not they were seen to end
// in time.
Result<std::size_t> TerminateMachineProcesses(const std::filesystem::path& root,
                                              const std::function<bool(const MachineProcess&)>& select,
                                              std::chrono::milliseconds timeout) {
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  auto canonical = internal::CanonicalRoot(root);
  auto self = static_cast<std::uint32_t>(::getpid());
  std::vector<Process> doomed;
  for (auto pid : internal::ListPids()) {
    if (pid == self) continue;
    auto host = internal::ReadHostProcess(pid);
    if (!host || !internal::OnMachine(*host, canonical)) continue;
    if (select && !select(MachineProcess{pid, internal::IdentityOf(*host, info)})) continue;
    auto process = internal::OpenOnMachine(root, pid, kProcessAllAccess);
    if (!process) continue;  // ended meanwhile
    // Written before the kill, as in TerminateProcess, so that a reader who sees the end finds the
    // code.
    internal::UpdateRecord(root, pid, internal::StartTicks(*process),
                           [](internal::ProcessRecord& record) { record.terminate_code = 1; });
    // The handles are kept open because the second pass polls their pidfds.
    if (internal::PidfdKill(internal::Pidfd(*process))) doomed.push_back(std::move(*process));
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& process : doomed) {
    // All waits share one deadline. With a timeout of 5000 ms, if the first process takes 3000,
    // the second gets at most 2000. Once the deadline has passed, the lower bound of 0 turns the
    // poll into a mere look, where a negative value would block for good.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{internal::Pidfd(process), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  }
  return doomed.size();
}

}  // namespace platform::process
