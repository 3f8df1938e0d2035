// The two outside programs the updater runs and waits for.
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "pkg/logger/logger.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/launch/events.h"
#include "update/windows/zarvoupdate/launch/launch.h"

namespace launch {

namespace process = platform::process;

namespace {

// Runs the command hidden with the updater's environment and waits for it.
// Sets `code` to the exit code when the program ran and its code could be read
// (it stays -1 otherwise). A non-zero exit code is the error "exit status
// <code>"; a code that cannot be read is the error "exit status unknown".
errors::Status RunAndWait(const std::vector<std::string>& command, std::int64_t& code) {
  code = -1;
  ZARVO_ASSIGN_OR_RETURN(
      auto ran, process::CreateProcess(command[0], process::BuildCommandLine(command), {.hidden = true, .wait = true}));
  if (!ran.exit_code) return errors::Failf("exit status unknown");
  code = *ran.exit_code;
  if (code != 0) return errors::Failf("exit status {}", code);
  return {};
}

}  // namespace

errors::Status ExecZarvoUpdateUpdate(const localpath::LPath& bootstrapper) {
  auto event = events::Template().Duration();
  std::vector<std::string> command = {bootstrapper.ToFilesystemPath(), "-q", "-silent", "-norestart",
                                      "/forcedecision", "REBOOT=ReallySuppress", "MSIRESTARTMANAGERCONTROL=Disable"};
  logger::Printf("Attempting [{}]", fmt::join(command, " "));
  std::int64_t code = -1;
  auto ran = event.CheckError(RunAndWait(command, code));
  if (ran) {
    logger::Printf("Completed zarvoupdate.self");
  } else {
    logger::Printf("Error running zarvoupdate.self {}", ran.error().Message());
  }
  event.Commit();
  return ran;
}

errors::Status DoRestartExplorer() {
  auto event = events::Template().Duration();
  auto restarter = executable::GetRootpath({"Vexrandil.exe"});
  logger::Printf("Running {}", restarter);
  std::int64_t code = -1;
  auto ran = event.CheckError(RunAndWait({restarter.ToFilesystemPath()}, code));
  if (ran) {
    logger::Printf("Completed ok");
  } else {
    logger::Printf("err: {}  code: {}", ran.error().Message(), code);
  }
  event.Commit();
  return ran;
}

}  // namespace launch
