// UpdateCurrent: the three ways into the plan.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "exe/zarvod/daemon/filesysteminfo/filesysteminfo.h"
#include "pkg/file/fsutil/foldertree.h"
#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/parallel/parallel.h"
#include "pkg/path/files/files.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "tavrilon/core/describe.h"
#include "tavrilon/core/filecheck.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"

namespace updateplan {

const errors::Error kErrUpdatePlanTestFailed("Test of updateplan failed");
const errors::Error kErrUpdatePlanPreconditionFailed("Could not load data to generate updateplan");

namespace {

namespace fs = platform::fs;
using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;

// Data, current's parent, opened by its path without following a link;
// made with its missing parents first when it does not exist ("make
// current").
errors::Result<fs::Folder> OpenData(const LPath& data) {
  auto opened = fs::Folder::Open(data.ToFilesystemPath());
  if (opened || !platform::IsNotExist(opened.error())) return opened;
  if (auto made = files::MkdirAll(data); !made) return errors::Fail(made.error().Wrap("make current"));
  return fs::Folder::Open(data.ToFilesystemPath());
}

// A fresh, empty Current folder made in Data and a plan that copies the
// whole build.
errors::Status InstallAll(const BuildRepr& next_build, const fs::Folder& data, const LPath& current) {
  if (auto made = data.CreateFolder(current.Base()); !made) return errors::Fail(made.error().Wrap("make current"));
  return ExecuteUpdatePlan(MakeUpdateCurrentPlan(next_build, BuildRepr{}), current);
}

// The folders that hold the files of `files`, below the build root, as plan
// keys' folded forms ("a", "a\b").
std::set<std::string> FoldersOf(const tavrilon::core::FileList& files) {
  std::set<std::string> out;
  if (!files) return out;
  for (const FileRepr& file : *files) {
    const auto key = MakePlanKey(file);
    if (!key) continue;
    for (auto cut = key->fold.find('\\'); cut != std::string::npos; cut = key->fold.find('\\', cut + 1)) {
      out.insert(key->fold.substr(0, cut));
    }
  }
  return out;
}

// A junction or link that the description of Current met where the next
// build needs a folder is removed as a link, from the folder that holds it
// (reached from current by handle), so that the plan makes the folder there.
// It leaves the description either way, so that the plan never deletes that
// place once it holds the build's folder; one that cannot be removed stays,
// and the copies below it fail on the way. Never fails.
void RemoveLinksOnTheWay(const fs::Folder& current, const LPath& current_path,
                         const tavrilon::core::FileList& next, BuildRepr& present) {
  if (!present.files) return;
  const std::set<std::string> needed = FoldersOf(next);
  std::erase_if(*present.files, [&](const FileRepr& file) {
    if (!tavrilon::core::DescribedAsLink(file)) return false;
    const auto key = MakePlanKey(file);
    if (!key || !needed.contains(key->fold)) return false;
    const auto cut = key->path.rfind('\\');
    std::optional<fs::Folder> below;
    if (cut != std::string::npos) {
      auto opened = fsutil::OpenFolderBelow(current, key->path.substr(0, cut), false);
      if (!opened) return true;
      below = std::move(*opened);
    }
    const fs::Folder& parent = below ? *below : current;
    const std::string name = cut == std::string::npos ? key->path : key->path.substr(cut + 1);
    const std::string shown = quote::Quote(current_path.Join(key->path).String());
    if (auto removed = parent.Remove(name); !removed) {
      logger::Printf("Could not remove the link {} where the build needs a folder: {}", shown, removed.error());
    } else {
      logger::Printf("Removed the link {} where the build needs a folder", shown);
    }
    return true;
  });
}

// A Current.json that is a junction or link counts as missing: it is
// removed as a link (what it leads to is untouched), so that the manifest the
// plan writes takes its place. Only logged.
void RemoveLinkedManifest(const fs::Folder& data, const LPath& data_path) {
  constexpr std::string_view kManifest = "Current.json";
  auto entry = data.StatEntry(kManifest);
  if (!entry || !entry->IsReparsePoint()) return;
  if (auto removed = data.Remove(kManifest); !removed) {
    logger::Printf("Could not remove the link {}: {}", data_path.Join(kManifest), removed.error());
    return;
  }
  logger::Printf("Removed the link {}", data_path.Join(kManifest));
}

}  // namespace

errors::Status UpdateCurrent(const BuildRepr& next_build, const LPath& current, const whitelabels::Whitelabel& wl) {
  if (auto checked = tavrilon::core::CheckBuildFiles(next_build.files, wl.WindowsExecutableName()); !checked) {
    return errors::Fail(checked.error().Wrap("next build"));
  }

  ZARVO_ASSIGN_OR_RETURN(auto data, OpenData(current.MustDir()));
  RemoveLinkedManifest(data, current.MustDir());
  // Current is Data's entry, opened once by handle: a junction or link there
  // is refused, never entered.
  auto opened = data.OpenFolder(current.Base());
  if (!opened && platform::IsNotExist(opened.error())) {
    logger::Printf("First install. No current exists");
    return InstallAll(next_build, data, current);
  }

  if (!opened && opened.error().Code() == fs::kErrorReparsePointEncountered) {
    // The link's target is read for the log alone.
    auto link = filesysteminfo::IsLink(current);
    if (!link) return errors::Fail(link.error().Wrap("detectJunction"));
    logger::Printf("Detected junction {} => {}", current, quote::Quote(link->target));
    // The entry itself goes, as a link: nothing behind it is touched.
    if (auto removed = data.Remove(current.Base()); !removed) {
      return errors::Fail(removed.error().Wrap("RemoveJunction"));
    }
    if (auto made = data.CreateFolder(current.Base()); !made) return errors::Fail(made.error().Wrap("make current"));
    logger::Printf("Replaced junction with empty folder");
    return ExecuteUpdatePlan(MakeUpdateCurrentPlan(next_build, BuildRepr{}), current);
  }
  if (!opened) {
    return errors::Fail(kErrUpdatePlanPreconditionFailed.WrapAs(
        fmt::format("{}: {}", opened.error().Message(), kErrUpdatePlanPreconditionFailed.Message())));
  }

  // Temporary files of a run that stopped are no files of Current: gone
  // before the folder is described.
  RemoveAbandonedCopies(*opened, current, next_build.files);
  // Streamed: the files are hashed (several at once) without being held.
  // Described through the handle, never through a link: a link is taken as
  // a file to replace or delete, and what it leads to is never read.
  auto present =
      tavrilon::core::DescribeRoot(*opened, tavrilon::core::Version{}, wl.CustomerGroupCode(), parallel::Workers());
  if (!present) {
    return errors::Fail(kErrUpdatePlanPreconditionFailed.WrapAs(
        fmt::format("{}: {}", present.error().Message(), kErrUpdatePlanPreconditionFailed.Message())));
  }
  RemoveLinksOnTheWay(*opened, current, next_build.files, *present);
  const UpdatePlan plan = MakeUpdateCurrentPlan(next_build, *present);
  if (auto executed = ExecuteUpdatePlan(plan, current); !executed) {
    return errors::Fail(executed.error().Wrap("executeUpdatePlan"));
  }
  logger::Printf("Updateplan ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
}

}  // namespace updateplan
