// The first install: the `install` mode, which gets an elevated maintenance
// run going, and the first download of the client into the Data folder with
// its optional progress window.
#pragma once

#include <chrono>
#include <optional>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "tavrilon/core/channel.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace install {

// The pauses of the first install, which tests shorten.
struct Waits {
  std::chrono::milliseconds settle{1000};  // before the older client is stopped
  std::chrono::milliseconds step{500};     // between the install's steps
  std::chrono::milliseconds fatal{30000};  // the error shown before the process ends
};

// What the install works with.
struct InstallEnv {
  const client::TavrilonClient* tavrilon = nullptr;
  remotestats::Stats stats;         // template of each operation's remote event
  tavrilon::core::Channel channel;  // the channel whose newest build is installed
  localpath::LPath root;            // the install root; builds go to <root>\Data
  localpath::LPath marker;          // the self-update marker
  Waits waits;
};

// The process-wide environment: client::Tavrilon(), client::StatsTemplate(),
// verify::ReleaseChannel() (read when called: after the entry's override),
// executable::GetRootpath(), client::SelfupdateOverrideFile() and the
// waits above.
[[nodiscard]] InstallEnv DefaultInstallEnv();

// The `install` mode. With the self-update marker present (as
// selfupdate::IsSelfUpdateMarked judges it): deletes it and succeeds without
// starting anything. With `attempts` above 3: fails with
// "Too many failed attempts to install". Otherwise starts the updater
// elevated with "-maintain" "-ui" (as a system account: "-install" "-ui"
// "-attempts" <attempts + 1>), falling back to a start as the current user;
// fails with that start's error.
//
// The updater started is always executable::UpdateExe; the pending
// application is saved for client::WindowsUser (a failure, or no user, is
// logged only). The remote event is sent on every way out.
[[nodiscard]] errors::Status InitInstall(int attempts);
[[nodiscard]] errors::Status InitInstall(const InstallEnv& env, int attempts);

// The newest downloaded version below <install root>\Data; nullopt when
// there is none or the folder cannot be read.
[[nodiscard]] std::optional<tavrilon::core::Version> IsInstalled();

// Downloads the channel's newest build into <install root>\Data, stores its
// manifest, creates the scheduled tasks and registers the shell extension,
// with the progress window when `show_ui`. Returns only after a successful
// install; a failed one (no build published, a failed download) shows its
// error in the window, waits, and ends the process at once with exit code 1.
// A data folder that cannot be made writable, an older client that cannot be
// stopped, a window that cannot be made, a manifest that cannot be stored,
// tasks that cannot be created and a shell extension that cannot be
// registered are logged and the install goes on.
[[nodiscard]] errors::Status DoInstall(bool show_ui);
[[nodiscard]] errors::Status DoInstall(const InstallEnv& env, bool show_ui);

}  // namespace install
