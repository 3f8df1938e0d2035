// Start-up value of the request/response cache module.
#pragma once

#include "base/errors/errors.h"

namespace reqrespcache {

// "cache miss". Made during this file's static initialisation: do not read it
// from another file's.
extern const errors::Error kErrCacheMiss;

}  // namespace reqrespcache
