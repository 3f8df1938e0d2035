// The maintenance pipeline that the modes `maintain` and `update` run: the
// updater's own update, the first install, the scheduled tasks, the update
// check, the apply to Current and its repair, the restart of the stopped
// applications, the shell integration, the clean-up, the ready marks and the
// health check of the running applications, in fifteen fixed steps.
//
// Each step is framed in the log by "Maintenance - <step> - Starting" and
// "Maintenance - <step> - Completed"; a step that ends the run writes no
// closing line. Single-threaded; the entry's named mutex keeps runs of one
// session apart.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "tavrilon/core/channel.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/selfupdate/selfupdate.h"
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "whitelabels/whitelabel.h"

namespace maintenance {

// What a run did: `changed` when the self-update step started a new updater
// (the entry then runs the updater again), and the error of the step that
// ended the run.
struct Outcome {
  bool changed = false;
  errors::Status err;
};

// What the pipeline works with. The updater's own (DefaultEnvironment) is
// replaced in tests.
struct Environment {
  localpath::LPath root;         // the install root
  localpath::LPath data;         // <root>\Data
  localpath::LPath current_exe;  // the desktop application in Data\Current
  localpath::LPath zarvod_exe;   // the daemon in Data\Current
  const whitelabels::Whitelabel* brand = nullptr;
  const client::TavrilonClient* tavrilon = nullptr;
  remotestats::Stats stats;  // template of the run's and of EnsureCurrent's events
  // The channel whose build is fetched again when the newest build's
  // manifest is missing (verify::ReleaseChannel).
  tavrilon::core::Channel release_channel;
  selfupdate::SelfUpdateEnv self_update;
  taskmanager::Environment tasks;
  // The newest downloaded build, if any, and the first install (with its
  // window when asked): install::IsInstalled and install::DoInstall.
  std::function<std::optional<tavrilon::core::Version>()> installed;
  std::function<errors::Status(bool show_ui)> install;
  // How long a forced apply waits after it shut applications down before it
  // ends their processes.
  std::chrono::milliseconds shutdown_wait{std::chrono::seconds(10)};
  // How long an apply waits, once the applications it shut down answered,
  // for their processes to end before it brings Current to the build.
  std::chrono::milliseconds app_exit_wait{std::chrono::seconds(10)};
  // The deadline of the health check's version call.
  std::chrono::milliseconds app_call_timeout{std::chrono::seconds(10)};
};

// The install root of the running executable with executable's paths, the
// process-wide brand, release-server client and event template,
// verify::ReleaseChannel, selfupdate's and taskmanager's default
// environments and the install package. Fails as executable::GetRootpath
// does (unrecoverable).
[[nodiscard]] Environment DefaultEnvironment();

// Runs the pipeline. `ui` shows the first-install window and forces the
// apply; with `attempts` of 3 or more, failures of the task, update-check
// and verify steps are passed over. The error is the failing step's own,
// unchanged; it is also sent as the run's remote event.
[[nodiscard]] Outcome Maintenance(bool ui, int attempts, const tavrilon::core::Channel& channel);
// The same with `env` in place of the process-wide environment.
[[nodiscard]] Outcome Maintenance(const Environment& env, bool ui, int attempts,
                                  const tavrilon::core::Channel& channel);

}  // namespace maintenance
