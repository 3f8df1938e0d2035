// Test control of the simulated file system, for this process only.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fs.h"

namespace platform::fs::control {

// Until called again with "", closing a handle opened for writing whose path
// contains `fragment` fails with ERROR_DISK_FULL (the handle is closed all
// the same), as a close does whose delayed write-back fails.
void FailClosingWritersOf(std::string_view fragment);

// For a test that is about to change a machine's file on the host, in place
// (the layer's own writes do this themselves): the snapshots that share the
// host file get their own copy of it first. Never fails.
void DetachFromSnapshots(const std::filesystem::path& root, const std::filesystem::path& host);

}  // namespace platform::fs::control
