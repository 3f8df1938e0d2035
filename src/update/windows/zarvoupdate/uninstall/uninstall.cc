// The uninstallation's steps, in order.
#include "update/windows/zarvoupdate/uninstall/uninstall.h"

#include <chrono>
#include <thread>

#include "pkg/logger/logger.h"
#include "pkg/proc/proc.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/autostart/autostart.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "update/windows/zarvoupdate/shellext/shellext.h"
#include "update/windows/zarvoupdate/shellfolder/shellfolder.h"
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "update/windows/zarvoupdate/uninstall/internal.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

// What the applications and the service are given to end before whatever
// still runs is terminated.
constexpr std::chrono::seconds kGraceBeforeTerminate{1};

}  // namespace

// Works in two halves: first whatever could be running is shut down or terminated, then files,
// tasks, registry and AppData are deleted. Each result is tested in its own if and none returns
// early, so a run over a half-removed installation takes the same path to the end.
void Uninstall() {
  auto event = client::StatsTemplate().Duration();

  if (auto cleared = autostart::DeleteShouldRunAtStartup(whitelabels::CurrentConfig()); !cleared) {
    logger::Printf("Unable to clear run at startup => {}", cleared.error());
  }
  logger::Print("Removing Shellextension");
  (void)shellext::DoShellext(false);
  if (auto removed = shellfolder::RemoveShellFolder(); !removed) {
    logger::Printf("Unable to clear shell folder => {}", removed.error());
  }

  logger::Print("Shutdown app for all users");
  if (auto shut = application::ShutdownAllApps(); !shut) {
    logger::Printf("Shutdown app for all users failed => {}", shut.error());
  }
  logger::Print("Stopping vss");
  if (auto stopped = StopOtherServices(); !stopped) {
    (void)event.CheckError(stopped.error());
    logger::Print("Error stopping services");
  }
  // StopOtherServices does not wait for the service, so this pause is its time to end by itself
  // before the termination below.
  std::this_thread::sleep_for(kGraceBeforeTerminate);
  if (auto killed = proc::KillAllZarvoProcesses(); !killed) {
    logger::Printf("Could not terminate all processes {}", killed.error());
  }

  logger::Print("Removing Shellextension again");
  (void)shellext::DoShellext(false);
  // From here on no user can change what is deleted or left for the boot.
  const TakenRoot taken = takeUninstallRoot();
  logger::Print("Remove downloaded application data");
  // Has to follow the termination, because Windows does not delete the image of a running program;
  // a daemon still running from Data would keep its file there.
  if (auto removed = RemoveDownloadedData(); !removed) {
    (void)event.CheckError(removed.error());
    logger::Printf("unable to remove downloaded application data => {}", removed.error());
  }
  logger::Print("Remove all tasks");
  // On a second run the tasks are already gone and this reports an error, which is logged like any
  // other.
  if (auto deleted = taskmanager::DeleteAllTasks(); !deleted) {
    logger::Printf("Unable to delete scheduled tasks => {}", deleted.error());
  }

  // Both lines name the install root, also when its parent is scheduled.
  const localpath::LPath root = executable::GetRootpath();
  // Hands over the result of taking the root, so takeUninstallRoot must have run before. Repeating
  // this before the reboot is fine: a second run logs the same "Scheduled" line.
  if (auto scheduled = removeUninstallRoot(taken); !scheduled) {
    logger::Printf("Could not RemoveOnNextReboot {} {}", root, scheduled.error());
  } else {
    logger::Printf("Scheduled {} for deletion on reboot", root);
  }
  // The registry roots and the AppData folders come after the applications have ended, since a
  // running application keeps its discovery records there and could write them anew.
  if (auto deleted = reg::RegistryDeleteApplicationRoots(); !deleted) {
    logger::Printf("Oops could not delete application registry key => {}", deleted.error());
  }
  RemoveAppdata();

  // Only errors passed to CheckError count here; the other steps' failures stay in the log.
  event.CommitIfError();
}

}  // namespace uninstall
