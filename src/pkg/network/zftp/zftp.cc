#include "pkg/network/zftp/error_values.h"

namespace zftp {

// Made in this order at start-up.
const errors::Error kErrChecksumIncorrect = errors::Error::WithStack("Downloaded file checksum is incorrect");
const errors::Error kErrFileInfoFailed = errors::Error::WithStack("FileInfo failed with 500 on remote");
const errors::Error kErrAuthenticationFailed = errors::Error::WithStack("Authentication failed");

}  // namespace zftp
