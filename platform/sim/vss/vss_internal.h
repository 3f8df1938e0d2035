// Pieces shared by the simulated Volume Shadow Copy service. Simulation
// backend only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/vss.h"
#include "vss/snapshot_share.h"

namespace platform::sim::vss {

using platform::vss::GUID;

inline constexpr std::string_view kDevicePrefix = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";

// The fault of that key in force on the machine (see vss::control); nullopt:
// none, or the fault file cannot be read.
[[nodiscard]] std::optional<std::int64_t> Fault(const std::filesystem::path& root, std::string_view key);

// When calls of `method` are held (vss::control::HoldCalls), records the
// arrival of this call and waits until they are released (at most 10
// minutes, so that a test that never releases them cannot hang a service).
void WaitWhileHeld(const std::filesystem::path& root, std::string_view method);

// A new asynchronous operation that stays pending for `pending` and then ends
// with `status` (VSS_S_ASYNC_FINISHED or a failure). `on_cancel` runs when the
// operation is cancelled while pending. The caller owns one reference.
[[nodiscard]] platform::vss::IVssAsync* NewAsync(std::chrono::milliseconds pending, HRESULT status,
                                                 std::function<void()> on_cancel = {});
// A new asynchronous operation that stays pending for `pending`, then runs
// `work` on a thread of its own and ends with the status it returns. Until
// the work has begun, a cancel stops it; once it has begun, it runs to its
// end and `on_cancel` then undoes it, and a wait on the cancelled operation
// lasts until then. The caller owns one reference; the work and `on_cancel`
// may outlive it.
[[nodiscard]] platform::vss::IVssAsync* NewWorkAsync(std::chrono::milliseconds pending,
                                                     std::function<HRESULT()> work,
                                                     std::function<void()> on_cancel);

// A random (version 4) GUID.
[[nodiscard]] GUID NewGuid();

// A NUL-terminated UTF-16 copy of the text, allocated with new[] (FreeText).
[[nodiscard]] char16_t* NewText(std::string_view text);
void FreeText(char16_t*& text);

// A snapshot of one drive, as recorded in <root>/snapshots/<number>.json.
struct Snapshot {
  int number = 0;
  GUID id;
  GUID set_id;
  char drive = 'C';
  std::int32_t count = 1;  // snapshots in its set
  std::int32_t context = 0;
  std::int64_t created = 0;  // FILETIME
  // The process whose requester owns the snapshot (pid and start ticks, as
  // the process layer tells processes apart); 0: a snapshot that outlives
  // its requester.
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start = 0;

  [[nodiscard]] std::string DeviceObject() const;  // \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy<n>
};

// Makes <root>/snapshots/<n>/ the drive's tree at this instant, under the
// machine's write freeze: its folders made anew, its files hard-linked (read
// past other holders' locks), its links copied as links; then its index and
// record. Deletes first the snapshots whose owner has ended. A failure
// (ERROR_DISK_FULL when the disk is full) leaves nothing.
[[nodiscard]] errors::Result<Snapshot> TakeSnapshot(const std::filesystem::path& root, Snapshot snapshot);
// The tree of `drive` made at `copy` (a new folder), each file linked listed
// in `files`. Fails with the host's error; the caller removes what was made.
[[nodiscard]] errors::Status LinkTree(const std::filesystem::path& drive, const std::filesystem::path& copy,
                                      std::vector<snapshots::LinkedFile>& files);
// The recorded snapshots of the machine, by number.
[[nodiscard]] errors::Result<std::vector<Snapshot>> ListSnapshots(const std::filesystem::path& root);
// Removes a snapshot's record, index and tree; a missing one is success.
[[nodiscard]] errors::Status DeleteSnapshot(const std::filesystem::path& root, int number);

// A path below a snapshot's device object (kDevicePrefix, the number <n>,
// then the rest of the path; also with "\\.\" and '/' separators,
// letters in any case): the snapshot's number and the rest after it, which is
// empty or starts with a separator. Any other path: nullopt.
struct DevicePath {
  int number = 0;
  std::string_view rest;
};
[[nodiscard]] std::optional<DevicePath> SplitDevicePath(std::string_view windows_path);

}  // namespace platform::sim::vss
