// Start-up value of the abort-error module.
#pragma once

#include "base/errors/errors.h"

namespace aborterror {

// "Aborted", recording the call stack of its creation at start-up. Made during
// this file's static initialisation: do not read it from another file's.
extern const errors::Error kErrAborted;

}  // namespace aborterror
