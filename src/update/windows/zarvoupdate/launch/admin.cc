// The elevated start: the session's user token first, then the consent prompt.
#include <fmt/ranges.h>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/userlauncher/userlauncher.h"

namespace launch {

// A successful token start returns at once, so the prompt is tried only after a failure. The
// system and elevation states are logged but do not choose the path.
errors::Status RunAsAdmin(const localpath::LPath& exe, std::span<const std::string> args) {
  logger::Printf("Attempting to run as admin: {} [{}] isSystem: {} isElevated: {}", exe, fmt::join(args, " "),
                 IsSystem(), IsRunningAsAdmin());
  auto token_start = userlauncher::LaunchAsCurrentUserElevated(exe.ToFilesystemPath(), args);
  if (token_start) {
    logger::Printf("Run as admin success with active session token");
    return {};
  }
  // The first error goes only to the log; if the fallback fails too, the caller gets the
  // fallback's error.
  logger::Printf("Failed to launch elevated with active session token: {}", token_start.error().Message());
  auto fallback = userlauncher::RunAsAdmin(exe, args);
  if (!fallback) {
    logger::Printf("Fallback ShellExecute runas failed: {}", fallback.error().Message());
    return fallback;
  }
  logger::Printf("Run as admin success with ShellExecute fallback");
  return {};
}

}  // namespace launch
