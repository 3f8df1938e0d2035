#include "pkg/network/aborterror/aborterror.h"

namespace aborterror {

const errors::Error ErrAborted = errors::Error::WithStack("Aborted");

}  // namespace aborterror
