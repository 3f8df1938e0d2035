// The modes and the recovery rules of the entry.
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "pkg/logger/logger.h"
#include "pkg/process/windowsservices/windowsservices.h"
#include "tavrilon/core/channel.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/autostart/autostart.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/entry/entry.h"
#include "update/windows/zarvoupdate/entry/internal.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/install/install.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/maintenance/maintenance.h"
#include "update/windows/zarvoupdate/oldclient/oldclient.h"
#include "update/windows/zarvoupdate/protocolproxy/protocolproxy.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "update/windows/zarvoupdate/shellext/shellext.h"
#include "update/windows/zarvoupdate/startapps/startapps.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "update/windows/zarvoupdate/userlauncher/userlauncher.h"
#include "update/windows/zarvoupdate/verify/verify.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace entry {

// Asks for the service's state before touching it, so a service that already runs counts as
// success and gets no start request. Both failures are logged with the service's name and returned
// wrapped with the name of the step that failed; RunMode hands them to Fatal, which ends the
// process with 1.
errors::Status StartVssService() {
  const std::string name = whitelabels::CurrentConfig().WindowsVSSServiceName();
  auto running = windowsservices::IsServiceRunning(name);
  // Tests whether the query itself worked. Its answer, read with *running below, exists only after
  // this check.
  if (!running) {
    logger::Printf("vss:api: could not detect {}: {}", name, running.error());
    return errors::Fail(running.error().Wrap("IsServiceRunning"));
  }
  if (*running) {
    logger::Print("vss:api: already running");
    return {};
  }
  if (auto started = windowsservices::EnsureStartedService(name); !started) {
    logger::Printf("vss:api: could not start {}: {}", name, started.error());
    return errors::Fail(started.error().Wrap("EnsureStartedService"));
  }
  logger::Printf("vss:api: started {}", name);
  return {};
}

namespace internal {

// Rerun and Fallback both build their command line here, so the process they start lands in
// Maintain with its count. For a count of 4 with the progress window the list is -maintain,
// -attempts, 4, -ui, -usr and the encoded user. -ui is left out when false because an absent flag
// parses as false.
std::vector<std::string> MaintainArgs(const Run& run, std::int64_t attempts) {
  std::vector<std::string> args = {tasks::kTaskMaintain.argument, "-attempts", std::to_string(attempts)};
  if (run.options.ui) args.emplace_back("-ui");
  args.emplace_back("-usr");
  args.push_back(run.user.Encode());
  return args;
}

namespace {

// The count as the callees take it; counts beyond int behave as the largest.
int AsInt(std::int64_t attempts) {
  // A count of 3000000000 becomes 2147483647, where a plain cast would turn it negative. The type
  // is spelled out because the bounds are int and clamp needs one type for all three arguments.
  return static_cast<int>(std::clamp<std::int64_t>(attempts, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// Logs `line`, with the error when there is one.
void LogFailure(std::string_view line, const errors::Status& status) {
  if (!status) logger::Printf("{} {}", line, status.error());
}

// A start or launch that failed (`failure` empty: the client is not ready)
// hands over to the Maintain task, or to an elevated maintenance run.
int StartRecovery(const Run& run, bool active, const std::optional<errors::Error>& failure) {
  const std::string_view line = active ? "Start application failed, starting install to recover =>"
                                       : "Launch application failed, starting install to recover =>";
  if (failure) {
    logger::Printf("{} {}", line, *failure);
  } else {
    logger::Print(line);
  }
  // tasks::Execute gets nothing but the task, so the user and the active state are saved here
  // before any maintenance is started. The result of Save is dropped: recovery goes on even when
  // the record cannot be written.
  application::UIApplication pending;
  pending.user = std::make_shared<users::WindowsUser>(run.user);
  pending.was_active = active;
  (void)application::Save(whitelabels::CurrentConfig(), pending);

  auto maintain = tasks::Execute(tasks::kTaskMaintain);
  if (maintain) return 0;
  logger::Printf("Starting install failed, trying again => {}", maintain.error());
  // Carries no -attempts and no -ui, unlike MaintainArgs, so the elevated run counts from the
  // default 0.
  const std::vector<std::string> args = {tasks::kTaskMaintain.argument, "-usr", run.user.Encode()};
  LogFailure("Starting install as admin also failed, exiting =>", launch::RunAsAdmin(executable::UpdateExe(), args));
  return 1;
}

int Start(const Run& run) {
  // An empty ready value skips the launch and goes to recovery without an error, which then logs
  // its line alone. Launch makes no such check.
  if (reg::AppRegistryGet(reg::layout::kUpdateKey, reg::layout::kReadyValue).empty()) {
    return StartRecovery(run, true, std::nullopt);
  }
  auto launched = startapps::DoLaunch(true);
  if (!launched) return StartRecovery(run, true, launched.error());
  logger::Print("Started application");
  return 0;
}

int Launch(const Run& run) {
  // The same false goes to StartRecovery, so the saved record has was_active unset and the log
  // speaks of a launch, not a start.
  auto launched = startapps::DoLaunch(false);
  if (!launched) return StartRecovery(run, false, launched.error());
  logger::Print("Launched application");
  return 0;
}

// Runs maintenance again with `attempts`. The Update task passes only
// "-update", so it can carry no count: a count above 0 goes straight to the
// start as the current user, which takes it on its command line.
int Rerun(const Run& run, std::int64_t attempts) {
  // A task that fails to start is not the end: control falls through to the direct start, which
  // then carries -attempts 0.
  if (attempts == 0) {
    auto task = tasks::ExecuteForUser(tasks::kTaskUpdate, run.user);
    if (task) return 0;
    logger::Printf("Rerunning maintenance via Scheduled Task failed => {}", task.error());
  }
  auto started = launch::RunAsCurrent(executable::UpdateExe(), MaintainArgs(run, attempts));
  if (!started) {
    logger::Printf("Rerunning maintenance failed => {}", started.error());
    return 1;
  }
  return 0;
}

int Maintain(const Run& run) {
  std::int64_t attempts = run.options.attempts;
  const auto outcome = maintenance::Maintenance(run.options.ui, AsInt(attempts), verify::ReleaseChannel());
  // `err` is a status, so false means that maintenance failed. `changed` is looked at only after a
  // success.
  if (!outcome.err) {
    logger::Printf("Maintenance failed => {}", outcome.err.error());
    // A failure at count 3 still leads to a run with 4, and a failure at 4 ends the chain. Only
    // counts up to 3 reach the increment, so it cannot overflow.
    if (attempts > 3) {
      logger::Print("Third attempt, exiting without restart");
      return 1;
    }
    ++attempts;
  } else if (!outcome.changed) {
    logger::Print("Maintenance completed, no changes made");
    return 0;
  } else {
    // A run that changed something is followed by another with a fresh count, which Rerun first
    // tries as the Update task. The chain ends once a run succeeds without changes.
    attempts = 0;
    logger::Print("Maintenance completed, changes requiring restart were made");
  }
  return Rerun(run, attempts);
}

int UninstallOldClient(const Run& run) {
  const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
  if (!brand.HadOldClient()) return 0;
  // With nothing left to uninstall, the remaining data is cleaned up first and the mark set last,
  // so the mark is never set before the clean-up was tried.
  if (!oldclient::HasOldClientToUninstall(brand)) {
    oldclient::CleanupOldAppData(brand);
    oldclient::MarkAsUninstalled();
    return 0;
  }
  errors::Status done;
  if (launch::IsRunningAsAdmin()) {
    // In the elevated start below, the last argument is the asking user's SID.
    done = oldclient::UninstallOldClient(brand, run.command_line.back());
  } else {
    // The SID has to stay last: the elevated process takes it from the end of its command line,
    // and a flag added behind it would be taken for the SID.
    const std::vector<std::string> args = {tasks::kTaskUninstallOldClient.argument, run.user.sid};
    done = userlauncher::RunAsAdmin(executable::UpdateExe(), args);
  }
  // Fatal does not return, so the 0 below is reached only after a success.
  if (!done) Fatal(done.error());
  return 0;
}

int Fallback(const Run& run) {
  if (run.options.attempts > 3) {
    logger::Print("Unknown command line argument, third attempt, exiting");
    return 4;
  }
  logger::Print("Unknown command line argument, running maintenance as admin as a fallback");
  // The list holds -maintain, so the new process goes to Maintain and not back to this fallback.
  // From a count of 0 it starts with 1, and failures there count on from that. The check above
  // keeps the addition from overflowing.
  auto started = launch::RunAsAdmin(executable::UpdateExe(), MaintainArgs(run, run.options.attempts + 1));
  if (!started) {
    logger::Printf("Running maintenance as admin failed => {}", started.error());
    return 4;
  }
  return 0;
}

}  // namespace

// The exit code depends on the mode as well as on the outcome: a failed autostart or install gives
// 1, while failures of the protocol proxy, the shell extension and the Explorer restart are only
// logged and give 0.
int RunMode(const Run& run) {
  switch (SelectMode(run.options)) {
    case Mode::kAutostart:
      if (auto done = autostart::OldAutostart(); !done) {
        logger::Printf("Running autostart failed => {}", done.error());
        return 1;
      }
      return 0;
    case Mode::kProtocolProxy:
      if (auto done = protocolproxy::DoProtocolProxy(run.options.zarvocloudproto); !done) {
        logger::Printf("ProtocolProxy Failed [{}] => {}", run.options.zarvocloudproto, done.error());
      }
      return 0;
    case Mode::kInstall:
      if (auto done = install::InitInstall(AsInt(run.options.attempts)); !done) {
        logger::Printf("Running install as admin failed => {}", done.error());
        return 1;
      }
      return 0;
    case Mode::kStart:
      return Start(run);
    case Mode::kLaunch:
      return Launch(run);
    case Mode::kMaintain:
      return Maintain(run);
    case Mode::kUninstall:
      uninstall::Uninstall();
      logger::Print("Uninstall complete!");
      return 0;
    case Mode::kEnsureShellext:
      LogFailure("Ensuring shellextension failed =>", shellext::DoShellext(true));
      return 0;
    case Mode::kRemoveShellext:
      LogFailure("Removing shellextension failed =>", shellext::DoShellext(false));
      return 0;
    case Mode::kRestartExplorer:
      LogFailure("Restaring explorer failed =>", launch::DoRestartExplorer());
      return 0;
    case Mode::kStartVssService:
      if (auto done = StartVssService(); !done) Fatal(done.error());
      return 0;
    case Mode::kUninstallOldClient:
      return UninstallOldClient(run);
    case Mode::kFallback:
      return Fallback(run);
  }
  // Every case above returns, so this is reached only by a value outside the enumerators, which is
  // treated like a command line without a mode flag.
  return Fallback(run);
}

}  // namespace internal
}  // namespace entry
