// Moving a machine and its users off the older client generation (an Inno
// Setup install for the whole machine): telling whether it is still there,
// uninstalling it through its own uninstaller while keeping the other users'
// settings and data, and cleaning up what it left for a user afterwards.
//
// Every operation does nothing, or finds nothing to uninstall, for a brand
// without an older client. What is kept for the users lies in
// <ProgramData>\<DataFolderName>\users: <Name>.regdata (the user's settings
// key), the folder <Name> (a copy of the user's data) and the empty marker
// <Name>.autostart. The folder users and every entry in it are created with
// their own protected access record (Administrators and SYSTEM, and the user
// for that user's entries) before anything is written into them; links met
// in users, in the users' profile folders or in the copies are never
// followed.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace whitelabels {
class Whitelabel;
}

namespace oldclient {

// True when the uninstall record reads (innosetup::Get gives a record; its
// error counts as no record). Logs "HasOldClientToUninstall: <answer>".
[[nodiscard]] bool HasOldClientToUninstall(const whitelabels::Whitelabel& brand);

// Logs "CleanupOldAppData"; for a brand with an older client removes its
// desktop shell folder (a failure is logged "could not remove the
// shellFolder => <error>") and cleans up the current user's leftovers
// (client::WindowsUser; logged and skipped when there is none). Never fails.
void CleanupOldAppData(const whitelabels::Whitelabel& brand);

// Sets HKLM\<brand root>\Services\Update fallbackUninstall = 1 (REG_DWORD)
// and logs "set HKLM fallbackUninstall=1", or "warning: could not set HKLM
// fallbackUninstall: <error>".
void MarkAsUninstalled();

// The whole migration, for the user whose SID asked for it (that user's own
// settings and data stay where they are). Fails with the error of reading
// the uninstall record, or, when the uninstaller cannot be started or ends
// with another exit code than 0, with that error ("exit status <code>");
// then nothing is restored and nothing scheduled. A crash (an unrecoverable
// error) inside is logged "Recovered in UninstallOldClient.args <what>" and
// returned as the error "recovered in UninstallOldClient: <what>". Every
// other failure is logged and the migration goes on.
[[nodiscard]] errors::Status UninstallOldClient(const whitelabels::Whitelabel& brand, std::string_view sid);

}  // namespace oldclient
