// Checks a Windows security identifier that arrives from outside the process
// (a decoded `usr` record, apps.txt, the registry's profile list, a command
// line) before it becomes part of a file name, a registry path or a task path.
//
// A SID is accepted only in its plain text form S-1-<digits>(-<digits>)+
// ("S-1-5-18", "S-1-5-21-1-2-3-1001"): no separators, dots or blanks can slip
// into a path through it.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace winsid {

// True when `sid` has the form S-1-<digits>(-<digits>)+; never fails.
[[nodiscard]] bool IsValid(std::string_view sid);

// Success for a valid SID; otherwise the error "invalid SID \"<sid>\"" (the
// text quoted by quote::Quote: backslashes, quotes and control characters
// escaped).
[[nodiscard]] errors::Status Validate(std::string_view sid);

}  // namespace winsid
