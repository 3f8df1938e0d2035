#include "pkg/network/photoscache/photoscache.h"
#include "pkg/network/zftp/error_values.h"

namespace zftp {

// The photo cache makes its value on first use, so it is there whichever
// module starts first.
const errors::Error& kErrBrokenEventStream = photoscache::ErrBrokenEventStream();

}  // namespace zftp
