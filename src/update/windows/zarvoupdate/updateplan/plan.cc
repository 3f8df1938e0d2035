/*
 * Compares two build descriptions by plan key to list what to copy and what to delete, and can try
 * the listed files on disk beforehand. MakeUpdateCurrentPlan looks up the files of one build in a
 * map of the other made by ToFileNameMap, once in each direction, always by the case-folded key.
 * UpdatePlan::Test later walks the finished lists and hands each key's unfolded path to
 * OpenToTest. Planning itself touches no disk; only the test opens files.
 */
#include "update/windows/zarvoupdate/updateplan/plan.h"

#include <optional>

#include <fmt/format.h>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"

namespace updateplan {

using tavrilon::core::FileRepr;

namespace {

// Opens the file `key` below `root` for reading and writing without creating
// it, by handle (never through a link), and closes it again.
errors::Status OpenToTest(const platform::fs::Folder& root, const std::string& key) {
  // "shellext\zarvoext.dll" splits into folder "shellext" and name "zarvoext.dll"; "app.exe" has
  // no separator, so `below` stays empty and root itself is used.
  const auto slash = key.rfind('\\');
  std::optional<platform::fs::Folder> below;
  if (slash != std::string::npos) {
    auto folder = fsutil::OpenFolderBelow(root, key.substr(0, slash), false);
    // A file on the way holds no file below it: nothing there to open.
    if (!folder && folder.error().Code() == platform::kErrorDirectory) return {};
    // A missing folder leaves here as an error too; Test decides that it passes.
    if (!folder) return errors::Fail(folder.error());
    below = std::move(*folder);
  }
  const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  ZARVO_ASSIGN_OR_RETURN(auto file, (below ? *below : root).OpenFile(name, platform::fs::kReadWrite));
  (void)file.Close();
  return {};
}

}  // namespace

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
      // A file without a key counts as not found, so it lands in updates and shows up as a failed
      // copy instead of vanishing silently.
      if (found == present.end() || !found->second.Equal(file)) plan.updates.push_back(file);
    }
  }
  const auto wanted = ToFileNameMap(next.files);
  if (prev.files) {
    // Walks the list rather than a map, which keeps its order and lists both of two entries that
    // share a key.
    for (const FileRepr& file : *prev.files) {
      const auto key = MakePlanKey(file);
      if (!key) {
        logger::Printf("Ignoring {} {}: names no file", file.path, file.file_name);
        continue;
      }
      // Only the key counts here: a file with changed content is replaced through updates, never
      // deleted.
      if (!wanted.contains(key->fold)) plan.deletes.push_back(file);
    }
  }
  return plan;
}

errors::Status UpdatePlan::Test(const platform::fs::Folder& root) const {
  auto test = [&](const FileRepr& file) -> errors::Status {
    const auto key = MakePlanKey(file);
    if (!key) return {};  // names no file below root: nothing there to open
    errors::Status opened = OpenToTest(root, key->path);
    if (opened || platform::IsNotExist(opened.error()) ||
        opened.error().Code() == platform::fs::kErrorReparsePointEncountered) {
      return {};
    }
    return errors::Fail(kErrUpdatePlanTestFailed.WrapAs(
        fmt::format("{}: {}", opened.error().Message(), kErrUpdatePlanTestFailed.Message())));
  };
  // Pointers, because a braced list of the vectors themselves would copy both.
  for (const auto* list : {&deletes, &updates}) {
    for (const FileRepr& file : *list) {
      if (auto tested = test(file); !tested) return tested;
    }
  }
  return {};
}

}  // namespace updateplan
