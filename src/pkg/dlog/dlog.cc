#include "pkg/dlog/dlog.h"

namespace dlog {

// Constant-initialised: set before any code of the program runs.
constinit std::atomic<std::int32_t> current_level{kLevelInfo};

}  // namespace dlog
