// Copying the content of one open file into another, handle to handle.
#pragma once

#include <cstdint>
#include <optional>

#include "base/errors/errors.h"
#include "platform/fs.h"

namespace platform::fs {

// What CopyContent did: the bytes copied, and on a failure its error and
// which side failed.
struct CopyOutcome {
  std::int64_t copied = 0;
  std::optional<errors::Error> error;
  bool reading = false;  // with an error: reading `from` failed, else writing `to`
};

// Copies the rest of `from` (from its position to its end) to `to` at its
// position, as a loop of ReadFile and WriteFile through a buffer does, never
// holding the whole content in memory (the system may copy without passing
// the bytes through the process). Both positions end past the bytes copied.
// A failure is the one Read or Write would give (ERROR_ACCESS_DENIED for a
// handle without the access, ERROR_DISK_FULL, ...); the bytes written before
// it stay.
[[nodiscard]] CopyOutcome CopyContent(File& from, File& to);

}  // namespace platform::fs
