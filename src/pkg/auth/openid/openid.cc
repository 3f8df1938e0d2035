#include "pkg/auth/openid/openid.h"

namespace openid {

// Made in this order at start-up.
const errors::Error kErrNilContext = errors::Error::WithStack("nil context");
const errors::Error kErrNotLoggedIn = errors::Error::WithStack("not logged in");
const errors::Error kErrNotFound = errors::Error::WithStack("not found");
const errors::Error kErrEmptyAccessToken = errors::Error::WithStack("acess token was empty");
const errors::Error kErrLoggedOut = errors::Error::WithStack("user has been logged out");
const errors::Error kErrMaintenance = errors::Error::WithStack("503: Maintanence is active");
const errors::Error kErrUnrecognizedCredentials =
    errors::Error::WithStack("server did not recognize the provided credentials");
const errors::Error kErrSetupAlreadyStarted("setup has already started");

}  // namespace openid
