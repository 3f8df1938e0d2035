// The two steps of PurgeOld, each as winnotificationdb.h describes it.
#pragma once

#include "base/errors/errors.h"

namespace winnotificationdb::internal {

// Reads and then deletes the client's settings subkeys below HKCU.
[[nodiscard]] errors::Status PurgeSettings();

// Deletes the handler of the client's toast group from the account's
// notification database.
[[nodiscard]] errors::Status PurgeDatabase();

}  // namespace winnotificationdb::internal
