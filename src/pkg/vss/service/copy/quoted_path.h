// Paths quoted in the error texts that go back to a client. A client's status
// metadata is small (a few KiB), and Windows paths may be far longer, so every
// text the service sends quotes a path through QuotedPath.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace vsscopy {

// The most characters (code points) of one path an error text quotes.
inline constexpr std::size_t kQuotedPathLimit = 1024;

// `path` as error texts quote it: unchanged up to kQuotedPathLimit
// characters, else its first kQuotedPathLimit characters followed by "...".
// Never fails; bytes that are not UTF-8 count one character each.
[[nodiscard]] std::string QuotedPath(std::string_view path);

// A failed file operation `op` on `path`, told as "<op> <quoted path>:
// <system message>" with the Win32 code of `error`; an error without a code
// is returned as it is.
[[nodiscard]] errors::Error PathError(const errors::Error& error, std::string_view op, std::string_view path);

}  // namespace vsscopy
