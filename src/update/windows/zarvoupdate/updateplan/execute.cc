// executeUpdatePlan: test, copy, delete, write Current.json.
#include <set>
#include <string>

#include <fmt/format.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "update/windows/zarvoupdate/updateplan/replace.h"

namespace zarvoupdate {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// `base` joined with the file's key; fails when the entry names no file or
// the result does not lie below base.
errors::Result<LPath> Below(const LPath& base, const FileRepr& file) {
  const auto key = MakePlanKey(file);
  if (!key) return errors::Failf("{} {} names no file", file.Path, file.FileName);
  LPath joined = base.Join(key->path);
  if (!base.IsParentOf(joined)) return errors::Failf("{} does not lie below {}", joined, base);
  return joined;
}

// Fails when a folder strictly between `root` and `path` is a junction or a
// symbolic link: nothing is written or deleted through one. Folders that do
// not exist yet pass.
errors::Status RefuseLinkedFolders(const LPath& root, const LPath& path) {
  for (auto folder = path.Dir(); folder && root.IsParentOf(*folder); folder = folder->Dir()) {
    auto info = platform::fs::Lstat(folder->ToFilesystemPath());
    if (info && files::IsLinkEntry(*info)) return errors::Failf("{} is a link", *folder);
  }
  return {};
}

// The temporary file beside `target`: "<target>.tmp", or with a number
// added while that name is a file of the build being installed.
LPath TempFor(const LPath& target, const std::string& key, const std::set<std::string>& build_keys) {
  std::string suffix = ".tmp";
  for (int n = 1; build_keys.contains(FoldCase(key + suffix)); ++n) suffix = fmt::format(".{}.tmp", n);
  return LPath::FromRaw(target.Raw() + suffix);
}

// What the copies came to: how many failed, and the first failure.
struct CopyOutcome {
  int failed = 0;
  std::optional<errors::Error> first;
};

// Copies every file of the plan's Update list, going on after a failed copy;
// fails only with the makeParentForFile error, at once.
errors::Result<CopyOutcome> CopyAll(const updatePlan& plan, const LPath& current) {
  const LPath source_root = current.MustDir().Join(plan.NextBuild.Version.String());
  std::set<std::string> build_keys;
  for (const auto& [fold, file] : toFileNameMap(plan.NextBuild.Files)) build_keys.insert(fold);

  CopyOutcome outcome;
  for (const FileRepr& file : plan.Update) {
    auto target = Below(current, file);
    auto source = Below(source_root, file);
    errors::Status copied;
    if (!target) {
      copied = errors::Fail(target.error());
    } else if (!source) {
      copied = errors::Fail(source.error());
    } else {
      copied = RefuseLinkedFolders(current, *target);
    }
    if (copied) {
      const LPath parent = target->MustDir();
      if (!fsutil::PathExists(parent)) {
        if (auto made = files::MkdirAll(parent, 0777); !made) {
          return errors::Fail(made.error().Wrap("makeParentForFile"));
        }
      }
      copied = CopyVerified(*source, *target, TempFor(*target, MakePlanKey(file)->path, build_keys), file);
    }
    if (!copied) {
      logger::Printf("ERROR: Could not copy file {} => {} => {}", source ? source->String() : file.FileName,
                     target ? target->String() : file.FileName, copied.error());
      ++outcome.failed;
      if (!outcome.first) outcome.first = copied.error();
    }
  }
  return outcome;
}

}  // namespace

errors::Status executeUpdatePlan(const updatePlan& plan, const LPath& current) {
  logger::Printf("Testing updateplan: {} deletes, {} updates", plan.Delete.size(), plan.Update.size());
  if (auto tested = plan.Test(current); !tested) return errors::Fail(tested.error().Wrap("plan test failed"));
  logger::Printf("Executing updateplan: {} deletes, {} updates", plan.Delete.size(), plan.Update.size());

  auto copies = CopyAll(plan, current);
  if (!copies) return errors::Fail(copies.error());
  if (copies->failed > 0) {
    // Nothing is deleted while the new build is incomplete; the next run
    // makes its plan from what the folder then holds.
    return errors::Fail(copies->first->Wrap(
        fmt::format("{} of {} files could not be copied", copies->failed, plan.Update.size())));
  }

  int failed = 0;
  std::optional<errors::Error> first;
  for (const FileRepr& file : plan.Delete) {
    auto target = Below(current, file);
    errors::Status removed = target ? RefuseLinkedFolders(current, *target) : errors::Fail(target.error());
    if (removed) removed = files::RemoveAll(*target);
    if (!removed) {
      logger::Printf("ERROR: Could not remove file {}", removed.error());
      ++failed;
      if (!first) first = removed.error();
    }
  }
  if (failed > 0) {
    return errors::Fail(first->Wrap(fmt::format("{} of {} files could not be deleted", failed, plan.Delete.size())));
  }

  const LPath manifest = current.MustDir().Join("Current.json");
  if (auto saved = WriteFileReplacing(manifest, manifest.AppendExtension("tmp"), plan.NextBuild.Save(), 0777);
      !saved) {
    logger::Printf("unable to save buildinfo => {}", saved.error());
    return errors::Fail(saved.error().Wrap("save buildinfo"));
  }
  logger::Printf("saved buildinfo to {}", manifest);
  return {};
}

}  // namespace zarvoupdate
