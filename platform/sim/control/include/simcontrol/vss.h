// Test and tool control of the simulated Volume Shadow Copy service.
//
// Faults are read from <root>/state/vss-faults.json at every step, so a
// service process started later sees them as well. Keys:
//   "<Method>": HRESULT that the method returns (InitializeForBackup, SetContext,
//     SetBackupState, GatherWriterMetadata, StartSnapshotSet, AddToSnapshotSet,
//     PrepareForBackup, DoSnapshotSet, GetSnapshotProperties, DeleteSnapshots,
//     BackupComplete, CreateVssBackupComponents);
//   "<Method>.status": HRESULT that the method's asynchronous operation ends with;
//   "<Method>.delay_ms": time the asynchronous operation stays pending;
//   "LoadLibrary": Win32 code that LoadLibrary fails with;
//   "GetProcAddress.<export>": Win32 code that finding that export fails with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/vss.h"

namespace platform::vss::control {

using Faults = std::map<std::string, std::int64_t>;

// Replaces the fault file of the machine (an empty map removes it).
[[nodiscard]] errors::Status SetFaults(const std::filesystem::path& root, const Faults& faults);
// The faults now in force; a missing file is none, a malformed one an error.
[[nodiscard]] errors::Result<Faults> GetFaults(const std::filesystem::path& root);

// Holds calls of an interface method of IVssBackupComponents ("<Method>" as
// for faults), so that a test can act at a known point of a requester's
// procedure: while held, a call of that method in any process of the
// machine records its arrival and waits at its start until ReleaseCalls.
// The hold lives in <root>/state/vss-holds/. Fails when the folder cannot be
// written.
[[nodiscard]] errors::Status HoldCalls(const std::filesystem::path& root, std::string_view method);
// Lifts the hold; the waiting calls go on. No hold is no error.
[[nodiscard]] errors::Status ReleaseCalls(const std::filesystem::path& root, std::string_view method);
// True once a call has arrived at the held method since HoldCalls, waiting
// up to `limit` for one; false when none came in time.
[[nodiscard]] bool WaitForHeldCall(const std::filesystem::path& root, std::string_view method,
                                   std::chrono::milliseconds limit);

// The device paths of the snapshots that exist on the machine, by number.
[[nodiscard]] errors::Result<std::map<int, std::string>> ListSnapshots(const std::filesystem::path& root);

}  // namespace platform::vss::control
