/*
 * Defines one error value that records a call stack when made.
 */
#include "pkg/network/zftp/error_values.h"

namespace zftp {

const errors::Error kErrInvalidSkip = errors::Error::WithStack("Invalid skip");

}  // namespace zftp
