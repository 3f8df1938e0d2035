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

std::map<std::string, FileRepr> ToFileNameMap(const tavrilon::core::FileList& files) {
  std::map<std::string, FileRepr> out;
  if (!files) return out;
  for (const FileRepr& file : *files) {
    if (auto key = MakePlanKey(file)) out.insert_or_assign(key->fold, file);
  }
  return out;
}

UpdatePlan MakeUpdateCurrentPlan(const tavrilon::core::BuildRepr& next, const tavrilon::core::BuildRepr& prev) {
  UpdatePlan plan;
  plan.next_build = next;
  const auto present = ToFileNameMap(prev.files);
  if (next.files) {
    for (const FileRepr& file : *next.files) {
      const auto key = MakePlanKey(file);
      const auto found = key ? present.find(key->fold) : present.end();
      if (found == present.end() || !found->second.Equal(file)) plan.updates.push_back(file);
    }
  }
  const auto wanted = ToFileNameMap(next.files);
  if (prev.files) {
    for (const FileRepr& file : *prev.files) {
      const auto key = MakePlanKey(file);
      if (!key) {
        logger::Printf("Ignoring {} {}: names no file", file.path, file.file_name);
        continue;
      }
      if (!wanted.contains(key->fold)) plan.deletes.push_back(file);
    }
  }
  return plan;
}

errors::Status UpdatePlan::Test(const localpath::LPath& root) const {
  auto test = [&](const FileRepr& file) -> errors::Status {
    const auto key = MakePlanKey(file);
    if (!key) return {};  // names no file below root: nothing there to open
    auto opened = files::OpenFile(root.Join(key->path), platform::fs::kReadWrite, 0777);
    if (opened || platform::IsNotExist(opened.error())) return {};
    return errors::Fail(kErrUpdatePlanTestFailed.WrapAs(
        fmt::format("{}: {}", opened.error().Message(), kErrUpdatePlanTestFailed.Message())));
  };
  for (const auto* list : {&deletes, &updates}) {
    for (const FileRepr& file : *list) {
      if (auto tested = test(file); !tested) return tested;
    }
  }
  return {};
}

}  // namespace updateplan
