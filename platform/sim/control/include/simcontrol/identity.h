// How the simulated machine passes an identity to the processes it starts,
// for tools and tests that start processes themselves.
#pragma once

#include "platform/identity.h"

namespace platform {

// Environment variables the layer owns to pass an identity to a process.
inline constexpr const char* kIdentitySidEnv = "ZARVO_SID";
inline constexpr const char* kIdentityElevatedEnv = "ZARVO_ELEVATED";
inline constexpr const char* kIdentitySessionEnv = "ZARVO_SESSION";

}  // namespace platform
