// The `install` mode and the first install.
#include "update/windows/zarvoupdate/install/install.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/crashreport/reporter.h"
#include "pkg/logger/logger.h"
#include "pkg/settingsimport/patcholdclient/patcholdclient.h"
#include "platform/identity.h"
#include "platform/security.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/install/first.h"
#include "update/windows/zarvoupdate/install/ui.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/selfupdate/marker.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "update/windows/zarvoupdate/verify/verify.h"
#include "whitelabels/current.h"

namespace install {
namespace {

// The pending application of the user the run acts for, started by the
// maintenance run. Logged only when it cannot be saved.
void SavePendingApplication() {
  auto user = client::WindowsUser();
  if (!user) {
    logger::Print("Unable to save the pending application: no user");
    return;
  }
  application::UIApplication app{std::make_shared<users::WindowsUser>(std::move(*user)), nullptr, true, true};
  if (auto saved = application::Save(whitelabels::CurrentConfig(), app); !saved) {
    logger::Printf("Unable to save the pending application: {}", saved.error());
  }
}

// "Running as <account> <display name> <SID> <group SID> <home folder>", or
// why the account cannot be read.
void LogAccount() {
  auto identity = platform::CurrentIdentity();
  // A failed identity lookup is passed on as the token's error, so the one check below covers
  // both. Past it, identity holds a value and may be dereferenced.
  auto token = identity ? platform::security::GetTokenInformation()
                        : errors::Result<platform::security::TokenInformation>(errors::Fail(identity.error()));
  if (!token) {
    logger::Printf("Unable to retrieve user/group info {}", token.error());
    return;
  }
  // Gives "NT AUTHORITY\SYSTEM" for the system account, and the bare name when there is no domain.
  const std::string account = identity->domain.empty() ? identity->name : identity->domain + "\\" + identity->name;
  logger::Printf("Running as {} {} {} {} {}", account, identity->name, token->user, token->primary_group,
                 identity->profile);
}

}  // namespace

InstallEnv DefaultInstallEnv() {
  // The values are matched to InstallEnv's members by position, so a member added or moved there
  // must be added or moved here too.
  return {&client::Tavrilon(),      client::StatsTemplate(),          verify::ReleaseChannel(),
          executable::GetRootpath(), client::SelfupdateOverrideFile(), Waits{}};
}

errors::Status InitInstall(int attempts) { return InitInstall(DefaultInstallEnv(), attempts); }

errors::Status InitInstall(const InstallEnv& env, int attempts) {
  auto event = env.stats.Duration();
  // In finish(event.CheckError(...)) the argument is evaluated first, so the error is on the event
  // before Commit sends it.
  auto finish = [&](errors::Status status) {
    event.Commit();
    return status;
  };

  // A self-update of the updater left the marker for the install it started.
  if (selfupdate::IsSelfUpdateMarked(env.marker)) {
    (void)selfupdate::RemoveMarker(env.marker);
    // The marker stands for a single install: once it is deleted, the next run gets past this
    // check and starts the updater.
    return finish({});
  }
  // A system account passes on attempts + 1, so a chain that begins at 0 starts the updater for 0,
  // 1, 2 and 3, and the run that receives 4 stops here.
  if (attempts > 3) {
    errors::Error err = errors::Error::WithStack("Too many failed attempts to install");
    crashreport::CaptureException(err);
    return finish(event.CheckError(errors::Status(errors::Fail(std::move(err)))));
  }

  std::vector<std::string> args = {tasks::kTaskMaintain.argument, "-ui"};
  if (launch::IsSystem()) {
    crashreport::CaptureMessage("Running as system, attempting to install as current user");
    args = {"-install", "-ui", "-attempts", std::to_string(attempts + 1)};
  } else {
    // Saved before the updater is started, so the maintenance run can find the entry however
    // quickly it begins.
    SavePendingApplication();
  }

  const localpath::LPath& exe = executable::UpdateExe();
  auto elevated = launch::RunAsAdmin(exe, args);
  if (elevated) return finish({});
  (void)event.CheckError(elevated);
  // The failed elevated start is recorded on the event but not returned. When the user declines
  // elevation and this second start works, the install mode succeeds.
  return finish(event.CheckError(launch::RunAsCurrent(exe, args)));
}

std::optional<tavrilon::core::Version> IsInstalled() {
  auto newest = verify::NewestDownloadedVersion(executable::GetDataLocalPath());
  if (!newest) return std::nullopt;
  return *newest;
}

errors::Status DoInstall(bool show_ui) { return DoInstall(DefaultInstallEnv(), show_ui); }

errors::Status DoInstall(const InstallEnv& env, bool show_ui) {
  auto event = env.stats.Duration();
  // Two folders are in play: First gets Data, where builds and manifests go, while env carries the
  // root above it, which the shell extension is registered from.
  const localpath::LPath data = env.root.Join("Data");
  logger::Printf("Starting DoInstall with rootpath [{}]", data);
  if (auto writable = executable::EnsureWritableDataDir(); !writable) {
    logger::Printf("Unable to ensure writable data directory: {}", writable.error());
  }
  LogAccount();

  std::this_thread::sleep_for(env.waits.settle);
  if (auto killed = patcholdclient::KillPreviousAppIfRunning(whitelabels::CurrentConfig()); !killed) {
    logger::Printf("Unable to kill old client {}", killed.error());
  }

  // Both live until the process ends: the window task and, on a failure,
  // the worker outlast this call.
  auto* ui = new UI(Size{}, env.waits.fatal);
  auto* first = new First({data, env.tavrilon->Addr()}, *ui, env);

  logger::Print("Presenting ui");
  auto ran = first->Run(show_ui);
  if (!ran) {
    logger::Printf("ui.Run ret => {}", ran.error());
    first->SendQuit(ran.error());
  } else {
    logger::Print("ui.Run ret => OK");
  }
  logger::Print("Waiting...");
  // Returns once the worker has called done(). After a failed install the worker ends the process
  // while this thread is still waiting, so nothing below runs.
  first->Wait();
  logger::Print("Wait over");

  // The result goes through CheckError before Commit, so that an error is part of the event when
  // it is sent.
  ran = event.CheckError(ran);
  event.Commit();
  return ran;
}

}  // namespace install
