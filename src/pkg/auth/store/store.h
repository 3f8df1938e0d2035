// Start-up value of the credential-store module.
#pragma once

#include "base/errors/errors.h"

namespace store {

// "not found", recording the call stack of its creation at start-up. Made
// during this file's static initialisation: do not read it from another file's.
extern const errors::Error kErrNotFound;

}  // namespace store
