/*
 * Derives both spellings of a file's place from one joined path.
 */
#include "update/windows/zarvoupdate/updateplan/plan_key.h"

#include "base/wintext/wintext.h"
#include "tavrilon/core/filepath.h"

namespace updateplan {

std::optional<PlanKey> MakePlanKey(const tavrilon::core::FileRepr& file) {
  auto path = tavrilon::core::JoinedPath(file);
  if (!path) return std::nullopt;
  // Folded before the next line moves the path away.
  std::string fold = FoldCase(*path);
  return PlanKey{std::move(*path), std::move(fold)};
}

std::string FoldCase(std::string_view text) { return wintext::FoldCase(text); }

}  // namespace updateplan
