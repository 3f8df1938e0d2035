// The photo cache's error value, which other modules take by reference when they start.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace photoscache {

inline constexpr std::string_view kBrokenEventStreamText =
    "photoscache: PhotoEventService rejected resume cursor (BrokenStream)";

// The error for a resume cursor that the photo event service rejected; the
// same identity on every call. Safe to call from any file's static
// initialisation (made on first use).
[[nodiscard]] const errors::Error& ErrBrokenEventStream();

}  // namespace photoscache
