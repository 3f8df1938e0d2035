// Telling whether a path leads through links, as the service needs when it
// opens paths on behalf of a caller whose rights were checked on the path
// text.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace vsscopy {

// Success when no folder of the full path `path` below its root (a drive
// "C:\", a share "\\server\share\", a shadow copy's device path
// "\\?\GLOBALROOT\Device\<name>\", each also in "\\?\" form), nor the entry
// itself, is a reparse point that leads to another name (junction, symbolic
// link, mount point; a reparse point whose tag cannot be read counts as one;
// placeholders of cloud or deduplicated files do not). The walk
// ends quietly at the first component that cannot be looked up (a missing
// one): whatever is opened there later fails on its own.
//
// Failure: ERROR_ACCESS_DENIED with "access denied: <path> leads through the
// link or junction <component>", or, for a path whose root cannot be told,
// "access denied: <path> is not a full path".
[[nodiscard]] errors::Status CheckNoLinkOnPath(std::string_view path);

}  // namespace vsscopy
