// Start-up value of the random-string module.
#pragma once

#include <random>

namespace randomstring {

// The module's pseudo-random source, seeded at start-up with the current time
// in nanoseconds since 1970-01-01 UTC. Not synchronised: use it from one
// thread at a time.
extern std::mt19937_64 source;

}  // namespace randomstring
