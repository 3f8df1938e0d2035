// Where a file entry of a build lies below the build root, in one spelling
// whatever form the manifest used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavrilon/core/filerepr.h"

namespace tavrilon::core {

// Path and FileName joined by '\' and cleaned: '/' taken as '\', no leading,
// repeated or trailing separator, no "." component ("shellext\zarvoext.dll").
// nullopt when the FileName is empty, "." or "..", or a ".." appears among
// the components (such an entry names no file below the root). Never fails
// otherwise.
[[nodiscard]] std::optional<std::string> JoinedPath(const FileRepr& file);

}  // namespace tavrilon::core
