// The brand of this build, for the whole process.
//
// The build chooses the brand (the CMake value ZARVO_WHITELABEL, wl_<ID>; its
// ID is buildinfo::kBrandId). Its record is loaded on the first call of
// CurrentConfig(), once, thread-safely, and never changes afterwards. Each
// program's main calls CurrentConfig() first thing, so a brand that does not
// load stops the program at start-up, before any other code uses the brand.
#pragma once

#include "whitelabels/whitelabel.h"

namespace whitelabels {

// The process-wide brand. A brand record that does not load is the
// unrecoverable error (errors::Panic) "Error loading config: <error>"; a later
// call tries again and fails the same way.
[[nodiscard]] const Whitelabel& CurrentConfig();

}  // namespace whitelabels
