// Record names and the paths made from them (internal).
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace servicediscovery::internal {

// The text in Unicode lower case, as record file names are written (the
// simple one-to-one mapping: "ÄPP" gives "äpp").
[[nodiscard]] std::string Lower(std::string_view text);

// Success when `name` can name a record file: not empty, not "." or "..",
// and free of path separators, ':' and the other characters Windows refuses
// in file names; else the error "invalid service name %q".
[[nodiscard]] errors::Status CheckName(std::string_view name);

// `folder` ('/' turned into '\', trailing separators dropped) joined with `name`.
[[nodiscard]] std::string Join(std::string_view folder, std::string_view name);

}  // namespace servicediscovery::internal
