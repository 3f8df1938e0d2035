// The `uninstall` mode: removes the desktop client from the machine (startup
// entries, shell extension and shell folder, running applications and
// daemon, the shadow-copy service's run, the downloaded builds, the scheduled
// tasks, the install folder (what is still in use there at the next boot),
// the brand's registry roots and every profile's brand folder under
// AppData\Roaming). The install folder is taken away from users before
// anything in it is deleted; nothing in a user's profile is left for the
// boot.
//
// Nothing is undone: each step logs its failure and the next step follows.
// The service, machine-wide registry, task and boot-time steps need an
// elevated or SYSTEM caller.
#pragma once

#include "base/errors/errors.h"

namespace uninstall {

// Runs every step in order; a failing step is logged and the next follows.
// A failure to stop the services or to remove the downloaded builds is sent
// as the operation's remote event at the end. Never fails.
void Uninstall();

// Sends the brand's shadow-copy service (WindowsVSSServiceName) the stop
// control when the service manager reports it in any state but Stopped, and
// does not wait for it to stop. A manager that cannot be reached logs "Unable
// to connect to service manager. will not query for or stopp vss service
// <error>"; a service that cannot be opened logs "Unable to connect to <name>
// service: <error>"; a refused stop logs "Unable to stop <name> service:
// <error>"; a failed status query sends nothing. Always returns success.
[[nodiscard]] errors::Status StopOtherServices();

// Removes <install root>\Data with everything in it, by handle; links met
// there are removed themselves, never entered, and what can be removed is
// removed past a failure. Returns (and sends as a remote event) the first
// entry's error; files in use stay for the boot-time deletion.
[[nodiscard]] errors::Status RemoveDownloadedData();

// Removes the brand's folder under AppData\Roaming of every profile in the
// folder that holds the profile of the user the run acts for
// (client::WindowsUser), as far as it can be removed now; what stays is
// logged, never scheduled for the boot (removeAppdataOf in internal.h).
// Without that user logs "Unable to find the profiles folder => no user".
// Every failure is logged; never fails.
void RemoveAppdata();

}  // namespace uninstall
