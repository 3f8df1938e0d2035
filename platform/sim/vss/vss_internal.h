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

  [[nodiscard]] std::string DeviceObject() const;  // \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy<n>
};

// Copies <root>/drives/<drive> to a new <root>/snapshots/<n>/ (files read-only,
// read past other holders' locks) and records it. A failed copy leaves nothing.
[[nodiscard]] errors::Result<Snapshot> TakeSnapshot(const std::filesystem::path& root, Snapshot snapshot);
// The recorded snapshots of the machine, by number.
[[nodiscard]] errors::Result<std::vector<Snapshot>> ListSnapshots(const std::filesystem::path& root);
// Removes a snapshot's copy and record; a missing one is success.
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
