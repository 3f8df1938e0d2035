// Keys of the update plan: where a file of a build lies below the build root,
// in one spelling whatever form the manifest used, compared as Windows
// compares file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavrilon/core/filerepr.h"

namespace updateplan {

struct PlanKey {
  // Path and FileName joined by '\' and cleaned: '/' taken as '\', no leading,
  // repeated or trailing separator, no "." component ("shellext\zarvoext.dll").
  std::string path;
  // `path` with every character upper-cased by its simple case mapping, as
  // Windows matches file names (bytes that are not UTF-8 stay as they are).
  std::string fold;
};

// The key of a file; nullopt when the FileName is empty, "." or "..", or a
// ".." appears among the components (such an entry names no file below the
// root). Never fails otherwise.
[[nodiscard]] std::optional<PlanKey> MakePlanKey(const tavrilon::core::FileRepr& file);

// `text` folded as Windows compares file names (wintext::FoldCase). Never fails.
[[nodiscard]] std::string FoldCase(std::string_view text);

}  // namespace updateplan
