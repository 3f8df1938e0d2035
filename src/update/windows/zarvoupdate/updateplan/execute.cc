// ExecuteUpdatePlan: test, copy, delete, write Current.json, by handle.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/logger/logger.h"
#include "pkg/parallel/parallel.h"
#include "pkg/path/files/tempfile.h"
#include "pkg/testhold/testhold.h"
#include "platform/fs.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "update/windows/zarvoupdate/updateplan/replace.h"

namespace updateplan {
namespace {

namespace fs = platform::fs;
using localpath::LPath;
using tavrilon::core::FileRepr;

// A file's key split into its folder below the root ("" for the root
// itself) and its name; fails when the entry names no file.
struct Split {
  std::string folder;
  std::string name;
  std::string key;
};

errors::Result<Split> SplitKey(const FileRepr& file) {
  const auto key = MakePlanKey(file);
  if (!key) return errors::Failf("{} {} names no file", file.path, file.file_name);
  const auto slash = key->path.rfind('\\');
  if (slash == std::string::npos) return Split{"", key->path, key->path};
  return Split{key->path.substr(0, slash), key->path.substr(slash + 1), key->path};
}

// The folders below one open root, each opened (or made) once, by handle,
// and kept open while the plan runs. Folders are told apart as Windows
// compares names.
class Folders {
 public:
  Folders(const fs::Folder& root, LPath root_path) : root_(&root), root_path_(std::move(root_path)) {}

  // The folder `relative` below the root (the root itself for ""), made
  // when `create`. Fails as fsutil::OpenFolderBelow.
  errors::Result<const fs::Folder*> Get(const std::string& relative, bool create) {
    if (relative.empty()) return root_;
    const std::string fold = FoldCase(relative);
    if (auto found = open_.find(fold); found != open_.end()) return &found->second;
    ZARVO_ASSIGN_OR_RETURN(auto folder, fsutil::OpenFolderBelow(*root_, relative, create));
    return &open_.emplace(fold, std::move(folder)).first->second;
  }

  // The display path of `relative` below the root.
  [[nodiscard]] LPath PathOf(const std::string& relative) const {
    return relative.empty() ? root_path_ : root_path_.Join(relative);
  }

 private:
  const fs::Folder* root_;
  LPath root_path_;
  std::map<std::string, fs::Folder> open_;  // nodes stay where they are
};

// What the copies came to: how many failed, the first failure, and how many
// files were moved into current.
struct CopyOutcome {
  int failed = 0;
  std::optional<errors::Error> first;
  int moved_in = 0;
};

// One file of the Update list on its way into current.
struct Copy {
  const FileRepr* file = nullptr;
  std::string source_display;
  std::string target_display;
  std::optional<LPath> target_path;
  Place source;
  Place target;
  WrittenTemp written;    // once written
  errors::Status status;  // the first failure
};

// Whether OpenFolderBelow met a junction or link on the way: that file's
// copy fails, the others go on.
bool FailedOnTheWay(const errors::Error& error) { return error.Code() == fs::kErrorReparsePointEncountered; }

// The copies of the plan's Update list, in its order, each with its source
// and target folders open and its target's folder made. Stops at the first
// folder that cannot be made with that error (nothing is then copied).
struct Prepared {
  std::vector<Copy> copies;
  std::optional<errors::Error> stop;
};

Prepared Prepare(const UpdatePlan& plan, Folders* sources, Folders* targets, const errors::Status& opened) {
  Prepared out;
  out.copies.reserve(plan.updates.size());
  for (const FileRepr& file : plan.updates) {
    Copy copy{.file = &file, .source_display = file.file_name, .target_display = file.file_name};
    auto split = SplitKey(file);
    if (!split) {
      copy.status = errors::Fail(split.error());
    } else {
      copy.source_display = sources->PathOf(split->key).String();
      copy.target_path = targets->PathOf(split->key);
      copy.target_display = copy.target_path->String();
      copy.source.name = copy.target.name = split->name;
      copy.source.display = copy.source_display;
      copy.target.display = copy.target_display;
      copy.status = opened;
    }
    if (copy.status) {
      auto folder = targets->Get(split->folder, true);
      if (!folder && !FailedOnTheWay(folder.error())) {
        out.stop = folder.error().Wrap("makeParentForFile");
        break;
      }
      if (folder) {
        copy.target.folder = *folder;
      } else {
        copy.status = errors::Fail(folder.error().Wrap("Create"));
      }
    }
    if (copy.status) {
      auto folder = sources->Get(split->folder, false);
      if (folder) {
        copy.source.folder = *folder;
      } else {
        copy.status = errors::Fail(folder.error().Wrap("Open"));
      }
    }
    out.copies.push_back(std::move(copy));
  }
  return out;
}

// Every folder a file was renamed into, and each above it up to current,
// flushed so that the renames (and new folders) reach the disk; a failure
// counts against the files renamed below that folder. The folders have no
// flush by handle: they are flushed by path, which writes nothing (a folder
// swapped for a link since it was opened fails its flush: ERROR_DIRECTORY).
void FlushFolders(std::vector<Copy>& copies, const LPath& current) {
  std::map<std::string, errors::Status> flushed;
  for (Copy& copy : copies) {
    if (!copy.status) continue;
    for (auto folder = copy.target_path->Dir(); folder && (current.IsParentOf(*folder) || folder->Equal(current));
         folder = folder->Dir()) {
      auto [at, fresh] = flushed.try_emplace(folder->Raw());
      if (fresh) at->second = fs::FlushFolder(folder->ToFilesystemPath());
      if (!at->second && copy.status) copy.status = errors::Fail(at->second.error().Wrap("Sync"));
    }
  }
}

// Copies every file of the plan's Update list: all are written (several at
// once, going on after a failed one), then all flushed; only when every one
// was written and flushed are they renamed into place in the plan's order and
// their folders flushed; otherwise every temporary file is removed and
// Current keeps all its files. `opened` is the failure of opening current or
// the source folder, which every copy then shares. Fails only with the
// makeParentForFile error, before anything is written.
errors::Result<CopyOutcome> CopyAll(const UpdatePlan& plan, const LPath& current, Folders* sources, Folders* targets,
                                    const errors::Status& opened) {
  Prepared prepared = Prepare(plan, sources, targets, opened);
  if (prepared.stop) return errors::Fail(*prepared.stop);
  std::vector<Copy>& copies = prepared.copies;
  const std::size_t workers = parallel::Workers();

  parallel::ForEach(copies.size(), workers, [&](std::size_t i) {
    Copy& copy = copies[i];
    if (!copy.status) return;
    auto written = WriteTemp(copy.source, copy.target, *copy.file);
    if (!written) {
      copy.status = errors::Fail(written.error());
      return;
    }
    copy.written = std::move(*written);
  });
  parallel::ForEach(copies.size(), workers, [&](std::size_t i) {
    if (copies[i].status) copies[i].status = FlushTemp(copies[i].target, copies[i].written.name);
  });
  const bool all_written =
      std::all_of(copies.begin(), copies.end(), [](const Copy& c) { return c.status.has_value(); });
  CopyOutcome outcome;
  std::vector<bool> put_aside(copies.size(), false);
  if (all_written) {
    // Until the first file is in, a rename that fails leaves current as it
    // was: the others are not put in place. From the first file in, every
    // other file goes in whatever fails, so current never holds less of the
    // new build than it already does.
    bool stopped = false;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      Copy& copy = copies[i];
      if (stopped) {
        DiscardTemp(copy.target, copy.written.name);
        put_aside[i] = true;
        continue;
      }
      copy.status = PutInPlace(copy.target, copy.written.name, copy.written.mode);
      if (copy.status) {
        ++outcome.moved_in;
      } else if (outcome.moved_in == 0) {
        stopped = true;
      }
    }
    FlushFolders(copies, current);
  } else {
    for (const Copy& copy : copies) {
      if (copy.status) DiscardTemp(copy.target, copy.written.name);
    }
  }

  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Copy& copy = copies[i];
    if (copy.status || put_aside[i]) continue;
    logger::Printf("ERROR: Could not copy file {} => {} => {}", copy.source_display, copy.target_display,
                   copy.status.error());
    ++outcome.failed;
    if (!outcome.first) outcome.first = copy.status.error();
  }
  return outcome;
}

// Deletes the file of the Delete list (and anything below it) by handle: a
// missing folder on the way or a missing file is no failure; a link on the
// way is one; a link at the name is removed as a link.
errors::Status DeleteOne(const FileRepr& file, Folders* targets) {
  ZARVO_ASSIGN_OR_RETURN(auto split, SplitKey(file));
  auto folder = targets->Get(split.folder, false);
  if (!folder) {
    if (folder.error().Code() == platform::kErrorFileNotFound ||
        folder.error().Code() == platform::kErrorPathNotFound) {
      return {};
    }
    return errors::Fail(folder.error());
  }
  testhold::Reached(testhold::kRemoving, targets->PathOf(split.key).String());
  return (*folder)->RemoveTree(split.name);
}

// Writes `data` as the whole file `name` of `folder`: a new temporary file
// beside it, flushed, then renamed over it. Fails with the first error; the
// temporary file is then removed.
errors::Status ReplaceIn(const fs::Folder& folder, const std::string& name, std::string_view data) {
  ZARVO_ASSIGN_OR_RETURN(auto temp, files::CreateTempIn(folder, name, "tmp"));
  errors::Status written = temp.file.Write(data);
  if (written) written = temp.file.Sync();
  if (auto closed = temp.file.Close(); written && !closed) written = closed;
  if (written) written = folder.Rename(temp.name, folder, name, true);
  if (!written) (void)folder.Remove(temp.name);
  return written;
}

}  // namespace

void RemoveAbandonedCopies(const fs::Folder& current, const LPath& current_path,
                           const tavrilon::core::FileList& build_files) {
  if (!build_files) return;
  Folders folders(current, current_path);
  std::set<std::string> swept;
  for (const FileRepr& file : *build_files) {
    auto split = SplitKey(file);
    if (!split || !swept.insert(FoldCase(split->folder)).second) continue;
    if (auto folder = folders.Get(split->folder, false)) {
      RemoveAbandonedTempsIn(**folder, folders.PathOf(split->folder).String());
    }
  }
}

errors::Status ExecuteUpdatePlan(const UpdatePlan& plan, const LPath& current) {
  const LPath data_path = current.MustDir();
  // Data by its path, never through a link; Current and the build's folder
  // as its entries, never links; everything else below these handles.
  auto data = fs::Folder::Open(data_path.ToFilesystemPath());
  auto current_folder = data ? data->OpenFolder(current.Base()) : errors::Result<fs::Folder>(errors::Fail(data.error()));
  const std::string version = plan.next_build.version.String();
  auto source_folder = data ? data->OpenFolder(version) : errors::Result<fs::Folder>(errors::Fail(data.error()));

  logger::Printf("Testing updateplan: {} deletes, {} updates", plan.deletes.size(), plan.updates.size());
  if (current_folder) {
    if (auto tested = plan.Test(*current_folder); !tested) {
      return errors::Fail(tested.error().Wrap("plan test failed"));
    }
  }
  logger::Printf("Executing updateplan: {} deletes, {} updates", plan.deletes.size(), plan.updates.size());

  // A folder that cannot be opened fails every file that needs it.
  const fs::Folder none;
  Folders targets(current_folder ? *current_folder : none, current);
  Folders sources(source_folder ? *source_folder : none, data_path.Join(version));
  errors::Status opened = current_folder ? errors::Status{} : errors::Status(errors::Fail(current_folder.error()));
  if (opened && !source_folder) opened = errors::Fail(source_folder.error().Wrap("Open"));

  ZARVO_ASSIGN_OR_RETURN(auto copies, CopyAll(plan, current, &sources, &targets, opened));
  if (copies.failed > 0 && copies.moved_in == 0) {
    // Nothing went in: current is the old build, whole, and nothing is
    // deleted from it; the next run makes its plan from what it then holds.
    return errors::Fail(copies.first->Wrap(
        fmt::format("{} of {} files could not be copied", copies.failed, plan.updates.size())));
  }

  // From here current holds the new build's files (but for those whose
  // rename failed after the first went in): the walk goes on to the end and
  // Current.json names the new build, so that nothing takes current back.
  int failed = 0;
  std::optional<errors::Error> first;
  for (const FileRepr& file : plan.deletes) {
    errors::Status removed = current_folder ? DeleteOne(file, &targets) : errors::Status(errors::Fail(current_folder.error()));
    if (!removed) {
      logger::Printf("ERROR: Could not remove file {}", removed.error());
      ++failed;
      if (!first) first = removed.error();
    }
  }
  if (failed > 0 && !current_folder) {
    // A current that cannot be opened got nothing.
    return errors::Fail(first->Wrap(fmt::format("{} of {} files could not be deleted", failed, plan.deletes.size())));
  }

  const LPath manifest = data_path.Join("Current.json");
  errors::Status saved = data ? ReplaceIn(*data, "Current.json", plan.next_build.Save())
                              : errors::Status(errors::Fail(data.error()));
  if (!saved) {
    logger::Printf("unable to save buildinfo => {}", saved.error());
    return errors::Fail(saved.error().Wrap("save buildinfo"));
  }
  logger::Printf("saved buildinfo to {}", manifest);
  return {};
}

}  // namespace updateplan
