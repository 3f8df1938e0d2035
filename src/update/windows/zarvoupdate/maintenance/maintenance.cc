// The pipeline: its pre-steps and the fifteen steps in order.
#include "update/windows/zarvoupdate/maintenance/maintenance.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/install/install.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"
#include "update/windows/zarvoupdate/reg/allusers.h"
#include "update/windows/zarvoupdate/shellext/shellext.h"
#include "update/windows/zarvoupdate/updatecheck/updatecheck.h"
#include "update/windows/zarvoupdate/verify/verify.h"
#include "whitelabels/current.h"

namespace maintenance {
namespace {

using tavrilon::core::Version;

void Starting(std::string_view step) { logger::Printf("Maintenance - {} - Starting", step); }
void Completed(std::string_view step) { logger::Printf("Maintenance - {} - Completed", step); }

// One run: its remote event, sent only when a step ends the run with an
// error, with that error and the stack of the step.
class Run {
 public:
  explicit Run(const Environment& env) : event_(env.stats.Duration()) {}

  // Runs `step` between its framing lines. When it fails and `ends`, the
  // error is recorded and sent, and false is returned (no closing line).
  // Steps that go on after a failure log it themselves.
  [[nodiscard]] bool Step(std::string_view name, bool ends, const std::function<errors::Status()>& step) {
    Starting(name);
    // With `ends` false a failing step still gets its "Completed" line and true is returned, so
    // the caller goes on as after a success.
    if (auto done = step(); !done && ends) {
      End(done.error());
      return false;
    }
    Completed(name);
    return true;
  }

  // Records and sends the error that ends the run.
  void End(const errors::Error& err) {
    // The error has to be on the event before Commit sends it; the value kept in failure_ is what
    // Failed returns.
    failure_ = event_.CheckError(err);
    event_.Commit();
  }

  // Call it only after End has run, directly or through a Step that returned false: failure_ is
  // empty until then and is dereferenced here unchecked.
  [[nodiscard]] Outcome Failed() const { return {false, errors::Fail(*failure_)}; }

 private:
  remotestats::Stats event_;
  std::optional<errors::Error> failure_;
};

// A registry failure gives an empty list, so the steps that take the users still run, but for
// nobody.
std::vector<users::WindowsUser> AllUsers() {
  auto all = reg::GetAllUsers();
  if (!all) {
    logger::Printf("Maintenance - Warning: Failed to get users from registry: {}", all.error());
    return {};
  }
  return std::move(*all);
}

}  // namespace

// The brand and the Tavrilon client are held by address and not owned, so they must outlive the
// Environment. The two install entries are callables, so nothing is checked or installed until
// EnsureInstalled calls them.
Environment DefaultEnvironment() {
  return Environment{
      .root = executable::GetRootpath(),
      .data = executable::GetDataLocalPath(),
      .current_exe = executable::CurrentExe(),
      .zarvod_exe = executable::ZarvodExe(),
      .brand = &whitelabels::CurrentConfig(),
      .tavrilon = &client::Tavrilon(),
      .stats = client::StatsTemplate(),
      .release_channel = verify::ReleaseChannel(),
      .self_update = selfupdate::DefaultSelfUpdateEnv(),
      .tasks = taskmanager::DefaultEnvironment(),
      .installed = [] { return install::IsInstalled(); },
      .install = [](bool show_ui) { return install::DoInstall(show_ui); },
  };
}

// Runs the steps in a fixed order, each building on what earlier ones left: the installed version
// feeds the update check, and the newest version found there feeds verification, apply and
// clean-up. `ui` also serves as the apply step's force flag, so such a run goes ahead even when
// the applications refuse to shut down.
Outcome Maintenance(const Environment& env, bool ui, int attempts, const tavrilon::core::Channel& channel) {
  Run run(env);
  logger::Print("Maintenance - Starting");
  if (auto ready = executable::EnsureWritableDataDir(env.data); !ready) {
    logger::Printf("Maintenance - Failed to ensure writable data dir: {}", ready.error());
  }
  const std::vector<users::WindowsUser> users = AllUsers();

  Starting("Self-Update");
  // Not run through Step, because it has a third outcome: a successful self-update also ends the
  // run, with `updated` true and no error. Only a failure is sent as an event, and neither ending
  // prints the "Completed" line.
  auto self = selfupdate::UpdateSelf(env.self_update, channel);
  if (!self.err) run.End(self.err.error());
  if (self.updated || !self.err) return {self.updated, std::move(self.err)};
  Completed("Self-Update");

  Version installed;
  auto install = [&]() -> errors::Status {
    // The flag is inverted twice: `ui` true is passed as silent false, and EnsureInstalled then
    // calls env.install(true), which shows the UI. After a fresh install `installed` is an empty
    // Version.
    ZARVO_ASSIGN_OR_RETURN(installed, EnsureInstalled(env, !ui));
    return {};
  };
  if (!run.Step("Install", true, install)) return run.Failed();

  // From the third attempt on, these three no longer end the run.
  const bool strict = attempts < 3;
  if (!run.Step("Scheduled Tasks", strict, [&] { return taskmanager::EnsureAllTasks(env.tasks, users); })) {
    return run.Failed();
  }
  Version newest;
  auto check = [&]() -> errors::Status {
    auto found = updatecheck::DoUpdateCheck({env.data, env.tavrilon, env.stats}, installed, channel);
    // Stored before the error is returned, so that when the run is not strict the later steps work
    // with whatever version the check gave.
    newest = found.version;
    return found.err;
  };
  if (!run.Step("Update Check", strict, check)) return run.Failed();
  auto verify_newest = [&] {
    return verify::VerifyAndRepairNewestIn(env.data, *env.tavrilon, env.release_channel, newest);
  };
  if (!run.Step("Verify Newest", strict, verify_newest)) return run.Failed();

  // The steps that only log their failures.
  const std::pair<std::string_view, std::function<void()>> rest[] = {
      {"Apply Update", [&] { TryApplyUpdate(env, newest, ui, *env.brand); }},
      {"Verify Current", [&] { TryVerifyAndRepairCurrent(env); }},
      {"Start Pending Apps",
       [&] {
         if (auto started = startAllPendingApps(env); !started) {
           logger::Printf("unable to start all pending apps {}", started.error());
         }
       }},
      {"Ensure Shellex pipes", [&] { EnsureShellexPipes(env, users); }},
      {"Update shell extensions",
       [&] {
         if (auto registered = shellext::DoShellextIn(env.root, true); !registered) {
           logger::Printf("Unable to update shell extension: {}", registered.error());
         }
       }},
      {"Purge old notifications", [] { TryPurgeOldNotifications(); }},
      {"Clean old versions", [&] { TryCleanOldVersions(env, newest); }},
      {"Remove old shell folder",
       [&] {
         if (auto removed = RemoveOldShellFolder(*env.brand); !removed) {
           logger::Printf("Maintenance - Remove old shell folder - Failed: {}", removed.error());
         }
       }},
      {"Set ready", [&] { setReady(users); }},
  };
  // The order matters: Verify Current may shut applications down and record them, and Start
  // Pending Apps, right after it, brings them back. Clean old versions comes after the apply, so
  // it sees which build Current ended up with and keeps that one.
  for (const auto& [name, step] : rest) {
    Starting(name);
    step();
    Completed(name);
  }

  // Ends the run on failure whatever the number of attempts, and comes after the pending apps were
  // started so that they can be among those asked.
  if (!run.Step("Check app health", true, [&] { return CheckAppHealth(env); })) return run.Failed();
  logger::Print("Maintenance - Completed");
  return {false, {}};
}

Outcome Maintenance(bool ui, int attempts, const tavrilon::core::Channel& channel) {
  return Maintenance(DefaultEnvironment(), ui, attempts, channel);
}

}  // namespace maintenance
