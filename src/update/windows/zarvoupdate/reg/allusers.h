// The machine's users as WindowsUser records, with the service-discovery and
// roaming application-data folders their registry names.
#pragma once

#include <vector>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace reg {

// One record for every SID of the profile list but the service accounts
// (S-1-5-18, -19, -20) and the names that are no plain SID (logged and left
// out), in the profile list's order:
//   - Name and Domain from the local account lookup; empty when it fails
//     ("Could not lookup account for SID <sid>: <error>" is logged).
//   - ServiceDiscovery: DataDir of HKEY_USERS\<sid>\<root>\Services\WhereAreYou;
//     Appdata: the folder two levels above it (empty, and logged, when there
//     is none).
//   - A user whose hive has no such key gets a default one registered first:
//     DataDir = <profile folder (ProfileImagePath)> joined with AppData,
//     Roaming, <DataFolderName> and ServiceDiscovery, written with the updater's path
//     (servicediscovery::SetForUser; no folder is created). When that fails (the
//     hive is not loaded, the caller may not write it, the profile folder is
//     unknown) the reason is logged and the user comes back with empty folders.
// Per-user problems never fail the call; it fails, with no users, only when
// the profile list cannot be read.
[[nodiscard]] errors::Result<std::vector<users::WindowsUser>> GetAllUsers();

}  // namespace reg
