/*
 * Creates the shared abort error once, for use by reference elsewhere.
 */
#include "pkg/network/aborterror/aborterror.h"

namespace aborterror {

const errors::Error kErrAborted = errors::Error::WithStack("Aborted");

}  // namespace aborterror
