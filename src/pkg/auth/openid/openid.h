// Start-up values of the OpenID sign-in module. All are made during this
// file's static initialisation: do not read them from another file's.
#pragma once

#include "base/errors/errors.h"

namespace openid {

// These record the call stack of their creation at start-up.
extern const errors::Error kErrNilContext;               // "nil context"
extern const errors::Error kErrNotLoggedIn;              // "not logged in"
extern const errors::Error kErrNotFound;                 // "not found"
extern const errors::Error kErrEmptyAccessToken;         // "acess token was empty"
extern const errors::Error kErrLoggedOut;                // "user has been logged out"
extern const errors::Error kErrMaintenance;              // "503: Maintanence is active"
extern const errors::Error kErrUnrecognizedCredentials;  // "server did not recognize the provided credentials"

// "setup has already started" (no call stack).
extern const errors::Error kErrSetupAlreadyStarted;

}  // namespace openid
