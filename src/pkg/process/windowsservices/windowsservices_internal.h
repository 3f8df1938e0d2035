// The start decision of EnsureStartedService, open to the tests.
#pragma once

#include <cstdint>

#include "base/errors/errors.h"

namespace windowsservices::internal {

// True for the states that need a start, false for those that need none;
// "Uhandled service state: <n>" for a number outside 1-7.
[[nodiscard]] errors::Result<bool> NeedsStart(std::uint32_t state);

}  // namespace windowsservices::internal
