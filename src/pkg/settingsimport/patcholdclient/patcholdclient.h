// Finding and stopping the older client generation's programs: its
// executable (the "DisplayIcon" of its uninstall record) and the setup
// helper beside it.
#pragma once

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace whitelabels {
class Whitelabel;
}

namespace patcholdclient {

// Terminates every process running the older client's executable (logging
// "Killing old client processes if running (<path>)"), then every process
// running its setup helper ("Killing old setup helper processes if running
// (<path>)"), whatever the first step gave. Each step fails with "could not
// determine old client exe path" / "could not determine old client setup
// helper path" or "could not kill old client processes" / "could not kill
// old setup helper processes", the cause wrapped. Returns the one error
// met; when both steps failed, the client's error wrapped as
// "multiple errors: <helper's error>: <client's error>".
[[nodiscard]] errors::Status KillPreviousAppIfRunning(const whitelabels::Whitelabel& brand);

// The "DisplayIcon" text of HKLM\<OldAppRegistryRoot>, unchanged (quotes
// kept), when it is an absolute path (a drive letter, ':' and a separator, or
// two leading backslashes) of an entry that exists. Fails with "old app
// config is not available" for a brand without an older client, with the
// registry's error of opening the record or reading the value, and with
// ERROR_FILE_NOT_FOUND for a value of another form or a missing file.
[[nodiscard]] errors::Result<localpath::LPath> GetOldClientExePath(const whitelabels::Whitelabel& brand);

// The first entry of the executable's folder, in listing order, that is no
// folder and whose lower-cased name ends in "helper.exe". Fails with
// GetOldClientExePath's error as is, "Could not find setup helper path" when
// the executable has no parent folder, or "Could not find setup helper"
// when the folder cannot be listed or holds no such entry.
[[nodiscard]] errors::Result<localpath::LPath> GetOldClientSetupHelperPath(const whitelabels::Whitelabel& brand);

}  // namespace patcholdclient
