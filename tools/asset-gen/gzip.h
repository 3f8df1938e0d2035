// Gzip compression of the embedded assets.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace assetgen {

// `data` as one gzip member (RFC 1952) at the best compression, with no file
// name and the time stamp 0, so that equal input gives equal output. Fails
// with "gzip: <zlib's message>".
[[nodiscard]] errors::Result<std::string> Gzip(std::string_view data);

}  // namespace assetgen
