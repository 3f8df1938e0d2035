#include "pkg/network/zftp/error_values.h"

namespace zftp {

// Made in this order at start-up.
const errors::Error kErrReadPastFileSize = errors::Error::WithStack("read passed filesize");
const errors::Error kErrNotAnAllocate = errors::Error::WithStack("Not an allocate???");

}  // namespace zftp
