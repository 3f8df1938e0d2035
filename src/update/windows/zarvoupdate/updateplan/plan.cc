#include "update/windows/zarvoupdate/updateplan/plan.h"

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"

namespace updateplan {

using tavrilon::core::FileRepr;

std::map<std::string, FileRepr> toFileNameMap(const tavrilon::core::FileList& files) {
  std::map<std::string, FileRepr> out;
  if (!files) return out;
  for (const FileRepr& file : *files) {
    if (auto key = MakePlanKey(file)) out.insert_or_assign(key->fold, file);
  }
  return out;
}

updatePlan makeUpdateCurrentPlan(const tavrilon::core::BuildRepr& next, const tavrilon::core::BuildRepr& prev) {
  updatePlan plan;
  plan.NextBuild = next;
  const auto present = toFileNameMap(prev.Files);
  if (next.Files) {
    for (const FileRepr& file : *next.Files) {
      const auto key = MakePlanKey(file);
      const auto found = key ? present.find(key->fold) : present.end();
      if (found == present.end() || !found->second.Equal(file)) plan.Update.push_back(file);
    }
  }
  const auto wanted = toFileNameMap(next.Files);
  if (prev.Files) {
    for (const FileRepr& file : *prev.Files) {
      const auto key = MakePlanKey(file);
      if (!key) {
        logger::Printf("Ignoring {} {}: names no file", file.Path, file.FileName);
        continue;
      }
      if (!wanted.contains(key->fold)) plan.Delete.push_back(file);
    }
  }
  return plan;
}

errors::Status updatePlan::Test(const localpath::LPath& root) const {
  auto test = [&](const FileRepr& file) -> errors::Status {
    const auto key = MakePlanKey(file);
    if (!key) return {};  // names no file below root: nothing there to open
    auto opened = files::OpenFile(root.Join(key->path), platform::fs::kReadWrite, 0777);
    if (opened || platform::IsNotExist(opened.error())) return {};
    return errors::Fail(ErrUpdatePlanTestFailed.WrapAs(
        fmt::format("{}: {}", opened.error().Message(), ErrUpdatePlanTestFailed.Message())));
  };
  for (const auto* list : {&Delete, &Update}) {
    for (const FileRepr& file : *list) {
      if (auto tested = test(file); !tested) return tested;
    }
  }
  return {};
}

}  // namespace updateplan
