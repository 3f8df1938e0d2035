// Where a file entry of a build lies below the build root, in one spelling
// whatever form the manifest used, and the comparison Windows makes of names.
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

// `text` with every character upper-cased by its simple case mapping, as
// Windows matches file names (bytes that are not UTF-8 stay as they are).
// Never fails.
[[nodiscard]] std::string FoldCase(std::string_view text);

}  // namespace tavrilon::core
