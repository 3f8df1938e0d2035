/*
 * Defines one error value that has a text but no call stack.
 */
#include "pkg/network/zftp/error_values.h"

namespace zftp {

const errors::Error kErrFound("foundPhoto");

}  // namespace zftp
