// ExecuteUpdatePlan: test, copy, delete, write Current.json.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/parallel/parallel.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/path/files/tempfile.h"
#include "platform/fs.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "update/windows/zarvoupdate/updateplan/replace.h"

namespace updateplan {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// `base` joined with the file's key; fails when the entry names no file or
// the result does not lie below base.
errors::Result<LPath> Below(const LPath& base, const FileRepr& file) {
  const auto key = MakePlanKey(file);
  if (!key) return errors::Failf("{} {} names no file", file.path, file.file_name);
  LPath joined = base.Join(key->path);
  if (!base.IsParentOf(joined)) return errors::Failf("{} does not lie below {}", joined, base);
  return joined;
}

// Fails when current or a folder between it and `path` is a junction or a
// symbolic link: nothing is written or deleted through one. Folders that do
// not exist yet pass.
errors::Status RefuseLinkedWay(const LPath& current, const LPath& path) {
  return files::RefuseLinkedFolders(current.MustDir(), path);
}

// What the copies came to: how many failed, and the first failure.
struct CopyOutcome {
  int failed = 0;
  std::optional<errors::Error> first;
};

// One file of the Update list on its way into current.
struct Copy {
  const FileRepr* file = nullptr;
  errors::Result<LPath> source;
  errors::Result<LPath> target;
  WrittenTemp written;    // once written
  errors::Status status;  // the first failure
};

// The copies of the plan's Update list, in its order, each with its paths
// checked and its target's folder made. Stops at the first folder that cannot
// be made with that error (nothing is then copied).
struct Prepared {
  std::vector<Copy> copies;
  std::optional<errors::Error> stop;
};

Prepared Prepare(const UpdatePlan& plan, const LPath& current) {
  const LPath source_root = current.MustDir().Join(plan.next_build.version.String());

  Prepared out;
  out.copies.reserve(plan.updates.size());
  for (const FileRepr& file : plan.updates) {
    Copy copy{.file = &file, .source = Below(source_root, file), .target = Below(current, file)};
    if (!copy.target) {
      copy.status = errors::Fail(copy.target.error());
    } else if (!copy.source) {
      copy.status = errors::Fail(copy.source.error());
    } else {
      copy.status = RefuseLinkedWay(current, *copy.target);
    }
    if (copy.status) {
      const LPath parent = copy.target->MustDir();
      if (!fsutil::PathExists(parent)) {
        if (auto made = files::MkdirAll(parent); !made) {
          out.stop = made.error().Wrap("makeParentForFile");
          break;
        }
      }
    }
    out.copies.push_back(std::move(copy));
  }
  return out;
}

// Every folder from each renamed target's up to current, flushed so that the
// renames (and new folders) reach the disk; a failure counts against the
// files renamed below that folder.
void FlushFolders(std::vector<Copy>& copies, const LPath& current) {
  std::map<std::string, errors::Status> flushed;
  for (Copy& copy : copies) {
    if (!copy.status) continue;
    for (auto folder = copy.target->Dir(); folder && (current.IsParentOf(*folder) || folder->Equal(current));
         folder = folder->Dir()) {
      auto [at, fresh] = flushed.try_emplace(folder->Raw());
      if (fresh) at->second = platform::fs::FlushFolder(folder->ToFilesystemPath());
      if (!at->second && copy.status) copy.status = errors::Fail(at->second.error().Wrap("Sync"));
    }
  }
}

// Copies every file of the plan's Update list: all are written (several at
// once, going on after a failed one), then all flushed; only when every one
// was written and flushed are they renamed into place in the plan's order and
// their folders flushed; otherwise every temporary file is removed and
// Current keeps all its files. Each file must really lie below current when
// it is created and when it is renamed. Fails only with the makeParentForFile
// error, before anything is written.
errors::Result<CopyOutcome> CopyAll(const UpdatePlan& plan, const LPath& current) {
  Prepared prepared = Prepare(plan, current);
  if (prepared.stop) return errors::Fail(*prepared.stop);
  std::vector<Copy>& copies = prepared.copies;
  const auto root = files::RealFolder(current);
  const std::size_t workers = parallel::Workers();

  parallel::ForEach(copies.size(), workers, [&](std::size_t i) {
    Copy& copy = copies[i];
    if (!copy.status) return;
    if (!root) {
      copy.status = errors::Fail(root.error().Wrap("Create"));
      return;
    }
    auto written = WriteTemp(*copy.source, *copy.target, *copy.file, *root);
    if (!written) {
      copy.status = errors::Fail(written.error());
      return;
    }
    copy.written = std::move(*written);
  });
  parallel::ForEach(copies.size(), workers, [&](std::size_t i) {
    if (copies[i].status) copies[i].status = FlushTemp(copies[i].written.temp, *root);
  });
  const bool all_written =
      std::all_of(copies.begin(), copies.end(), [](const Copy& c) { return c.status.has_value(); });
  if (all_written) {
    for (Copy& copy : copies) {
      if (copy.status) copy.status = PutInPlace(copy.written.temp, *copy.target, *root, copy.written.mode);
    }
    FlushFolders(copies, current);
  } else {
    for (const Copy& copy : copies) {
      if (copy.status) DiscardTemp(copy.written.temp, *root);
    }
  }

  CopyOutcome outcome;
  for (const Copy& copy : copies) {
    if (copy.status) continue;
    logger::Printf("ERROR: Could not copy file {} => {} => {}",
                   copy.source ? copy.source->String() : copy.file->file_name,
                   copy.target ? copy.target->String() : copy.file->file_name, copy.status.error());
    ++outcome.failed;
    if (!outcome.first) outcome.first = copy.status.error();
  }
  return outcome;
}

}  // namespace

void RemoveAbandonedCopies(const LPath& current, const tavrilon::core::FileList& build_files) {
  if (!build_files) return;
  std::vector<LPath> targets;
  for (const FileRepr& file : *build_files) {
    if (auto target = Below(current, file)) targets.push_back(*std::move(target));
  }
  files::RemoveAbandonedTempsBeside(current.MustDir(), targets, kCopySuffix);
}

errors::Status ExecuteUpdatePlan(const UpdatePlan& plan, const LPath& current) {
  logger::Printf("Testing updateplan: {} deletes, {} updates", plan.deletes.size(), plan.updates.size());
  if (auto tested = plan.Test(current); !tested) return errors::Fail(tested.error().Wrap("plan test failed"));
  logger::Printf("Executing updateplan: {} deletes, {} updates", plan.deletes.size(), plan.updates.size());

  ZARVO_ASSIGN_OR_RETURN(auto copies, CopyAll(plan, current));
  if (copies.failed > 0) {
    // Nothing is deleted while the new build is incomplete; the next run
    // makes its plan from what the folder then holds.
    return errors::Fail(copies.first->Wrap(
        fmt::format("{} of {} files could not be copied", copies.failed, plan.updates.size())));
  }

  int failed = 0;
  std::optional<errors::Error> first;
  for (const FileRepr& file : plan.deletes) {
    auto target = Below(current, file);
    errors::Status removed = target ? RefuseLinkedWay(current, *target) : errors::Fail(target.error());
    if (removed) removed = files::RemoveAll(*target);
    if (!removed) {
      logger::Printf("ERROR: Could not remove file {}", removed.error());
      ++failed;
      if (!first) first = removed.error();
    }
  }
  if (failed > 0) {
    return errors::Fail(first->Wrap(fmt::format("{} of {} files could not be deleted", failed, plan.deletes.size())));
  }

  const LPath manifest = current.MustDir().Join("Current.json");
  if (auto saved = files::ReplaceFile(manifest, plan.next_build.Save(), 0777); !saved) {
    logger::Printf("unable to save buildinfo => {}", saved.error());
    return errors::Fail(saved.error().Wrap("save buildinfo"));
  }
  logger::Printf("saved buildinfo to {}", manifest);
  return {};
}

}  // namespace updateplan
