// Starting the desktop application and other programs without elevation.
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/launch/events.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/userlauncher/userlauncher.h"

namespace launch {

namespace process = platform::process;

namespace {

// Removes the stale records of the current user's discovery when no
// application of theirs runs; any other outcome of the probe changes nothing.
void ValidateWhenNoApp() {
  auto probe = apprpc::New();
  if (probe || !probe.error().Is(apprpc::kErrNoRunningApp)) return;
  auto discovery = servicediscovery::New();
  if (!discovery) {
    logger::Printf("could not validate proccessdiscovery => {}", discovery.error().Message());
    return;
  }
  // Validate logs each record it cannot remove; a folder that cannot be
  // listed leaves nothing to clean.
  (void)discovery->Validate();
}

}  // namespace

errors::Status LaunchApplication(bool with_active_window) {
  auto event = events::Template().Duration();
  ValidateWhenNoApp();
  std::vector<std::string> args = {with_active_window ? "--active" : ""};
  auto started = event.CheckError(RunAsUnAdmin(executable::CurrentExe(), args));
  event.Commit();
  return started;
}

errors::Status RunAsUnAdmin(const localpath::LPath& exe, std::span<const std::string> args) {
  std::string text = userlauncher::ArgumentText(args);
  logger::Printf("Attempting to launch in user context: {} {}", exe, text);
  auto started = userlauncher::RunAsUnAdmin(exe, text);
  if (!started) {
    logger::Printf("Failed to launch in user context: {}", started.error().Message());
    return started;
  }
  return {};
}

errors::Status RunAsCurrent(const localpath::LPath& exe, std::span<const std::string> args) {
  logger::Printf("Attempting to run as current user: {} [{}]", exe, fmt::join(args, " "));
  std::vector<std::string> command = {exe.ToFilesystemPath()};
  command.insert(command.end(), args.begin(), args.end());
  auto started = process::CreateProcess(command[0], process::BuildCommandLine(command),
                                        {.hidden = true, .new_process_group = true});
  if (!started) {
    logger::Printf("Unable to run as current user {}", started.error().Message());
    return errors::Fail(started.error());
  }
  started->process.Close();
  logger::Printf("Run as current user success");
  return {};
}

}  // namespace launch
