// Thin wrappers over the Volume Shadow Copy requester interfaces of
// vssapi.dll: the process-wide load of the library, the backup components
// object, asynchronous operations and the snapshot properties record.
//
// Every interface result other than S_OK (S_FALSE included) becomes an error
// carrying the HRESULT, with the system's text for it. The errors here carry
// no step names; callers add them.
#pragma once

#include "base/errors/errors.h"
#include "pkg/vss/async.h"
#include "pkg/vss/backup_components.h"
#include "pkg/vss/snapshot_prop.h"

namespace vss {

// Loads vssapi.dll by name unless it is loaded already (then it returns at
// once, without taking the lock). The load runs under a lock; a failed load
// leaves the library unloaded and returns the loader's error (which names the
// library), so that the next caller tries again. Once loaded, the library
// stays for the life of the process.
[[nodiscard]] errors::Status LoadVssApi();

// True once LoadVssApi has succeeded in this process.
[[nodiscard]] bool VssApiLoaded();

}  // namespace vss
