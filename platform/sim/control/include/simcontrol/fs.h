// Test control of the simulated file system, for this process only.
#pragma once

#include <string_view>

#include "platform/fs.h"

namespace platform::fs::control {

// Until called again with "", closing a handle opened for writing whose path
// contains `fragment` fails with ERROR_DISK_FULL (the handle is closed all
// the same), as a close does whose delayed write-back fails.
void FailClosingWritersOf(std::string_view fragment);

}  // namespace platform::fs::control
