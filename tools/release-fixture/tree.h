// Where the stand-in release server's static tree keeps what it serves. The
// paths are the URL paths below the server's base address, without the
// leading '/':
//
//   list/winbuilds/<key>/<channel>       JSON of the channel's newest BuildRepr
//   list/bootstrappers/<key>/<channel>   JSON of the channel's BootstrapperRepr
//   download/data/<sha256>               the content of a file, once per hash
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace releasefixture {

// "list/winbuilds/<key>/<channel>". Never fails.
[[nodiscard]] std::string BuildListPath(std::string_view key, std::string_view channel);
// "list/bootstrappers/<key>/<channel>". Never fails.
[[nodiscard]] std::string BootstrapperListPath(std::string_view key, std::string_view channel);
// "download/data/<sha256>". Never fails.
[[nodiscard]] std::string BlobPath(std::string_view sha256);

// Checks that a brand key or channel name can be one path segment of the tree:
// not empty, not "." or "..", without '/', '\\', '?', '#' or control
// characters. Fails with "invalid <what> <name>".
[[nodiscard]] errors::Status CheckSegment(std::string_view what, std::string_view name);

}  // namespace releasefixture
