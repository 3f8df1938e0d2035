#include "pkg/auth/openid/openid.h"

namespace openid {

// Made in this order at start-up.
const errors::Error ErrNilContext = errors::Error::WithStack("nil context");
const errors::Error ErrNotLoggedIn = errors::Error::WithStack("not logged in");
const errors::Error ErrNotFound = errors::Error::WithStack("not found");
const errors::Error ErrEmptyAccessToken = errors::Error::WithStack("acess token was empty");
const errors::Error ErrLoggedOut = errors::Error::WithStack("user has been logged out");
const errors::Error ErrMaintenance = errors::Error::WithStack("503: Maintanence is active");
const errors::Error ErrUnrecognizedCredentials =
    errors::Error::WithStack("server did not recognize the provided credentials");
const errors::Error ErrSetupAlreadyStarted("setup has already started");

}  // namespace openid
