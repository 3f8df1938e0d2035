// UpdateCurrent: the three ways into the plan.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "exe/zarvod/daemon/filesysteminfo/filesysteminfo.h"
#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/parallel/parallel.h"
#include "pkg/path/files/files.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "tavrilon/core/describe.h"
#include "tavrilon/core/filecheck.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"

namespace updateplan {

const errors::Error kErrUpdatePlanTestFailed("Test of updateplan failed");
const errors::Error kErrUpdatePlanPreconditionFailed("Could not load data to generate updateplan");

namespace {

namespace fs = platform::fs;
using localpath::LPath;
using tavrilon::core::BuildRepr;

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

}  // namespace

errors::Status UpdateCurrent(const BuildRepr& next_build, const LPath& current, const whitelabels::Whitelabel& wl) {
  if (auto checked = tavrilon::core::CheckBuildFiles(next_build.files, wl.WindowsExecutableName()); !checked) {
    return errors::Fail(checked.error().Wrap("next build"));
  }

  ZARVO_ASSIGN_OR_RETURN(auto data, OpenData(current.MustDir()));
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
  auto present = tavrilon::core::DescribeRoot(current.String(), tavrilon::core::Version{}, wl.CustomerGroupCode(),
                                              parallel::Workers());
  if (!present) {
    return errors::Fail(kErrUpdatePlanPreconditionFailed.WrapAs(
        fmt::format("{}: {}", present.error().Message(), kErrUpdatePlanPreconditionFailed.Message())));
  }
  const UpdatePlan plan = MakeUpdateCurrentPlan(next_build, *present);
  if (auto executed = ExecuteUpdatePlan(plan, current); !executed) {
    return errors::Fail(executed.error().Wrap("executeUpdatePlan"));
  }
  logger::Printf("Updateplan ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
}

}  // namespace updateplan
