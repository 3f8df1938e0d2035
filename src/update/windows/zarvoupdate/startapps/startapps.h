// Starting the desktop application again: for the user who runs the updater
// (the start and launch modes), and for every user recorded in apps.txt once
// an update or a repair is done, each in that user's own session.
#pragma once

#include <span>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/application/application.h"

namespace startapps {

// Starts the running user's application (LaunchApplication), with its window
// when `with_active_window`, else in the tray. A failure is sent as a remote
// event and returned; success sends nothing.
[[nodiscard]] errors::Status DoLaunch(bool with_active_window);

// Starts the application of every entry, in order, whatever became of the
// ones before:
//  - Current: the application (CurrentExe) de-elevated from this process
//    (RunAsUnAdmin) with "--active" when WasActive, else one empty argument.
//    A failure logs "Failed to start for current user <Name>: <error>" and
//    the entry goes on as if it were not Current.
//  - else WasActive: the user's Start task (the updater with -start in the
//    user's session); a failure logs "Failed to start for user <Name>: <error>".
//  - else: the user's StartToTray task (-launch); a failure logs "Failed to
//    start to tray for user <Name>: <error>".
// An entry without a user is passed over. Never fails; an empty list does
// nothing and logs nothing.
void LaunchForUsers(std::span<const application::UIApplication> apps);

}  // namespace startapps
