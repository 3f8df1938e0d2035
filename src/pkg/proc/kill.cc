// Termination of the processes of given executables.
#include "pkg/logger/logger.h"
#include "pkg/proc/proc_internal.h"
#include "update/windows/zarvoupdate/executable/executable.h"

namespace proc {

namespace pp = platform::process;

namespace {

constexpr std::uint32_t kExitCode = 1;

// Ends one process; the error is logged here and returned for the caller to
// remember.
errors::Status Terminate(int pid) {
  const auto upid = static_cast<std::uint32_t>(pid);
  if (auto process = pp::OpenProcess(pp::kProcessTerminate, upid)) {
    auto ended = pp::TerminateProcess(*process, kExitCode);
    if (!ended) {
      logger::Printf("TerminateProcess failed for pid {}: {}", pid, ended.error());
      return ended;
    }
    logger::Printf("TerminateProcess succeeded for pid {}", pid);
    return {};
  }
  // The terminate-only open failed: find the process with the rights a
  // process object asks for and kill it. The first open's error is dropped.
  auto found = pp::OpenProcess(pp::kReadControl | pp::kProcessQueryInformation | pp::kSynchronize |
                                   pp::kProcessTerminate,
                               upid);
  if (!found) {
    logger::Printf("Could not find process {}: {}", pid, found.error());
    return errors::Fail(found.error());
  }
  auto killed = pp::TerminateProcess(*found, kExitCode);
  if (!killed) {
    logger::Printf("Failed to kill process {}: {}", pid, killed.error());
    return killed;
  }
  logger::Printf("Killed process {}", pid);
  return {};
}

}  // namespace

namespace internal {

errors::Status KillMatching(const std::vector<EnumProcess>& listing, const std::vector<localpath::LPath>& paths) {
  errors::Status last;
  for (const auto& process : listing) {
    for (const auto& path : paths) {
      if (!process.exe_path.Equal(path)) continue;
      logger::Printf("Terminating {} with PID {}", path.Base(), process.pid);
      if (auto ended = Terminate(process.pid); !ended) last = ended;
    }
  }
  return last;
}

}  // namespace internal

errors::Status KillProcesses(const std::vector<localpath::LPath>& paths) {
  ZARVO_ASSIGN_OR_RETURN(auto listing, EnumerateAllProcesses());
  return internal::KillMatching(listing, paths);
}

errors::Status KillAllZarvoProcesses() { return KillProcesses({executable::CurrentExe(), executable::ZarvodExe()}); }

}  // namespace proc
