// The task host: one process per run, started by the scheduler (not a
// process of the machine itself). It starts the action as the run's account,
// reports the action's process on its standard output, waits for the action
// to end and records the end in the runs' record, which may start a queued
// instance or schedule a restart.
//
//   zarvo-taskhost ROOT RUN_ID TASK SID ELEVATED SESSION APPLICATION COMMAND_LINE CURRENT_DIRECTORY
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "simcontrol/process.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler::internal {

int TaskHostMain(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stdout, "err 80070057 the task host takes 9 arguments\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::uint64_t id = std::stoull(argv[2]);
  process::ProcessIdentity who{argv[4], std::string_view(argv[5]) == "1",
                               static_cast<std::uint32_t>(std::stoul(argv[6]))};
  process::StartOptions options;
  options.current_directory = argv[9];
  options.inherit_environment = false;
  auto started = process::StartProcessAs(root, who, argv[7], argv[8], options);
  if (!started) {
    std::fprintf(stdout, "err %08x %s\n", HresultOf(started.error()), started.error().Message().c_str());
    return 1;
  }
  const auto ticks = process::internal::StartTicks(started->process);
  std::fprintf(stdout, "ok %u %llu\n", started->pid, static_cast<unsigned long long>(ticks));
  std::fflush(stdout);
  std::freopen("/dev/null", "w", stdout);

  (void)process::WaitForSingleObject(started->process, process::kInfinite);
  std::uint32_t code = process::internal::ChildExitCode(started->pid, ticks).value_or(0x80004005);
  std::error_code ec;
  if (!std::filesystem::exists(root / "machine.json", ec)) return 0;  // the machine is gone
  LockedRuns runs(root);
  if (!runs.Held()) return 1;
  auto now = machine::ClockNow(root);
  if (!now) return 1;
  EndRun(root, runs.State(), id, code, *now);
  return runs.Save() ? 0 : 1;
}

}  // namespace platform::taskscheduler::internal
