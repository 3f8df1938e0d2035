// The paths of a copy request, held to what the service serves before
// anything is looked at: full paths of a drive. A relative path would be
// taken against the service's own working folder, a share or device path
// names no volume to snapshot, and a path longer than Windows allows cannot
// name a file.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/errors/errors.h"

namespace vssservice {

// The longest path Windows handles, in UTF-16 code units.
inline constexpr std::size_t kMaxPathUnits = 32767;

// Which argument of the request a path is; its name starts the error texts.
enum class RequestPath { Source, Destination };

// Success when `path` is a full path of a drive: a drive letter, a colon and
// a separator ("C:\folder\file", "C:/folder/file") followed by a name, of at
// most kMaxPathUnits UTF-16 code units.
//
// Failure, each text starting with "source" or "destination":
//   "<arg> path is empty: a full path such as C:\folder\file is needed";
//   "<arg> path is longer than Windows allows (<n> characters, at most 32767)";
//   "<arg> path "<path>" is not a full path such as C:\folder\file: <why>",
//   the path quoted through QuotedPath, <why> one of "it is relative", "it is
//   relative to the current folder of drive X:", "it is relative to the
//   current drive", "share paths are not served", "device paths are not
//   served", "it names no file".
[[nodiscard]] errors::Status CheckRequestPath(RequestPath which, std::string_view path);

}  // namespace vssservice
