// The install step, the apply of a build to Current and Current's repair.
#include <thread>
#include <utility>
#include <vector>

#include "pkg/durationtext/durationtext.h"
#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/proc/proc.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace maintenance {
namespace {

using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;
using tavrilon::core::Version;

// Shuts every running application down and records the ones that went in
// apps.txt. Gives the ones that went; failures are logged.
std::vector<application::UIApplication> ShutdownAndRecord(const whitelabels::Whitelabel& brand) {
  auto stopped = application::ShutdownAllApps();
  if (!stopped) {
    logger::Printf("unable to shutdown all apps {}", stopped.error());
    return {};
  }
  if (auto saved = application::SaveAll(brand, *stopped); !saved) {
    logger::Printf("unable to save shutdown apps states {}", saved.error());
  }
  return std::move(*stopped);
}

// An application that answered its shutdown still holds its files until its
// process has ended: waits for that, at most env.app_exit_wait.
void WaitForStoppedApps(const Environment& env, const std::vector<application::UIApplication>& stopped) {
  if (stopped.empty()) return;
  logger::Printf("Waiting for {} shut down app(s) to exit", stopped.size());
  if (const std::size_t left = application::WaitForExit(stopped, env.app_exit_wait); left > 0) {
    logger::Printf("{} shut down app(s) still running after {}", left, durationtext::FormatDuration(env.app_exit_wait));
  }
}

// The update plan into Current; the plan's test and precondition failures
// (a file in use, a Current that cannot be described) are only warnings.
errors::Status UpdateCurrent(const Environment& env, const BuildRepr& build, const whitelabels::Whitelabel& brand) {
  auto updated = updateplan::UpdateCurrent(build, env.data.Join("Current"), brand);
  if (!updated && (updated.error().Is(updateplan::kErrUpdatePlanTestFailed) ||
                   updated.error().Is(updateplan::kErrUpdatePlanPreconditionFailed))) {
    logger::Printf("WARNING: Could not update current [{}]", updated.error());
    return {};
  }
  return updated;
}

const FileRepr* FindFile(const BuildRepr& build, std::string_view name) {
  if (!build.files) return nullptr;
  for (const auto& file : *build.files) {
    if (file.file_name == name) return &file;
  }
  return nullptr;
}

// Whether Current.json loads and names `version`: only then has a plan
// brought Current to that build to its end. A manifest that cannot be loaded
// names no build.
bool CurrentNamesBuild(const Environment& env, const Version& version) {
  auto current = verify::LoadBuildReprIn(env.data, "Current");
  return current && current->version == version;
}

errors::Status BringCurrentToBuild(const Environment& env, const Version& version,
                                   const whitelabels::Whitelabel& brand) {
  auto build = verify::LoadBuildReprIn(env.data, version.String());
  if (!build) {
    logger::Printf("unable to load repr {}", build.error());
    return errors::Fail(build.error());
  }
  const FileRepr* app = FindFile(*build, env.current_exe.Base());
  if (app == nullptr) return errors::Failf("Could not get zarvoRepr from build info {}", GoSyntax(*build));
  if (!fsutil::PathExists(env.data.Join("Current")) || !fsutil::PathExists(env.current_exe)) {
    ZARVO_RETURN_IF_ERROR(UpdateCurrent(env, *build, brand));
  }
  ZARVO_ASSIGN_OR_RETURN(const bool same, verify::ConfirmCurrentVersion(env.current_exe, app->sha256));
  // The application alone is no proof: a run that ended after putting it in
  // place left the other files and Current.json behind, and the plan
  // finishes that (it copies only what differs).
  if (!same || !CurrentNamesBuild(env, build->version)) ZARVO_RETURN_IF_ERROR(UpdateCurrent(env, *build, brand));
  return {};
}

}  // namespace

errors::Result<Version> EnsureInstalled(const Environment& env, bool silent) {
  if (auto installed = env.installed()) return *installed;
  if (auto done = env.install(!silent); !done) {
    logger::Printf("Install failed => {}", done.error());
    return errors::Fail(done.error());
  }
  logger::Print("Installed OK");
  return Version{};
}

void TryApplyUpdate(const Environment& env, const Version& version, bool force,
                    const whitelabels::Whitelabel& brand) {
  Version current_version;
  if (auto current = verify::LoadBuildReprIn(env.data, "Current"); current) {
    current_version = current->version;
  } else {
    logger::Printf("unable to load current repr, applying update to fix {}", current.error());
    if (auto applied = ApplyUpdate(env, version, true, brand); !applied) {
      logger::Printf("unable to apply update {}", applied.error());
      return;
    }
  }
  if (!version.NewerThan(current_version)) return;
  if (auto applied = ApplyUpdate(env, version, force, brand); !applied) {
    logger::Printf("unable to apply update {}", applied.error());
  }
}

errors::Status ApplyUpdate(const Environment& env, const Version& version, bool force,
                           const whitelabels::Whitelabel& brand) {
  ZARVO_ASSIGN_OR_RETURN(const auto answer, application::QueryAllAppsForShutdown());
  // Refused: Current stays at its build until a later run.
  if (!answer.ok && !force) return {};
  const auto stopped = ShutdownAndRecord(brand);
  if (force || answer.force) {
    if (!stopped.empty()) std::this_thread::sleep_for(env.shutdown_wait);
    if (auto killed = proc::KillProcesses({env.current_exe, env.zarvod_exe}); !killed) {
      logger::Printf("Could not terminate all processes {}", killed.error());
    }
  }
  WaitForStoppedApps(env, stopped);
  if (auto ensured = EnsureCurrent(env, version, brand); !ensured) {
    logger::Printf("unable to ensure current {}", ensured.error());
  }
  return {};
}

errors::Status EnsureCurrent(const Environment& env, const Version& version, const whitelabels::Whitelabel& brand) {
  auto event = env.stats.Duration();
  auto ensured = event.CheckError(BringCurrentToBuild(env, version, brand));
  event.Commit();
  return ensured;
}

void TryVerifyAndRepairCurrent(const Environment& env) {
  if (verify::VerifyCurrentIn(env.data, *env.tavrilon)) return;
  // Started again by the next step.
  (void)ShutdownAndRecord(*env.brand);
  if (auto repaired = verify::RepairCurrentIn(env.data, *env.tavrilon); !repaired) {
    logger::Printf("unable to repair current {}", repaired.error());
  }
}

}  // namespace maintenance
