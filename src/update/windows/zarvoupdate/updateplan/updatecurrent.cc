// UpdateCurrent: the three ways into the plan.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "exe/zarvod/daemon/filesysteminfo/filesysteminfo.h"
#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/parallel/parallel.h"
#include "pkg/path/files/files.h"
#include "tavrilon/core/describe.h"
#include "tavrilon/core/filecheck.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"

namespace updateplan {

const errors::Error kErrUpdatePlanTestFailed("Test of updateplan failed");
const errors::Error kErrUpdatePlanPreconditionFailed("Could not load data to generate updateplan");

namespace {

using localpath::LPath;
using tavrilon::core::BuildRepr;

// A fresh, empty Current folder and a plan that copies the whole build.
errors::Status InstallAll(const BuildRepr& next_build, const LPath& current) {
  if (auto made = files::MkdirAll(current); !made) return errors::Fail(made.error().Wrap("make current"));
  return ExecuteUpdatePlan(MakeUpdateCurrentPlan(next_build, BuildRepr{}), current);
}

}  // namespace

errors::Status UpdateCurrent(const BuildRepr& next_build, const LPath& current, const whitelabels::Whitelabel& wl) {
  if (auto checked = tavrilon::core::CheckBuildFiles(next_build.files, wl.WindowsExecutableName()); !checked) {
    return errors::Fail(checked.error().Wrap("next build"));
  }

  if (!fsutil::PathExists(current)) {
    logger::Printf("First install. No current exists");
    return InstallAll(next_build, current);
  }

  auto link = filesysteminfo::IsLink(current);
  if (!link) return errors::Fail(link.error().Wrap("detectJunction"));
  if (link->is_link) {
    logger::Printf("Detected junction {} => {}", current, quote::Quote(link->target));
    if (auto removed = files::Remove(current); !removed) {
      return errors::Fail(removed.error().Wrap("RemoveJunction"));
    }
    if (auto made = files::MkdirAll(current); !made) return errors::Fail(made.error().Wrap("make current"));
    logger::Printf("Replaced junction with empty folder");
    return ExecuteUpdatePlan(MakeUpdateCurrentPlan(next_build, BuildRepr{}), current);
  }

  // Temporary files of a run that stopped are no files of Current: gone
  // before the folder is described.
  RemoveAbandonedCopies(current, next_build.files);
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
