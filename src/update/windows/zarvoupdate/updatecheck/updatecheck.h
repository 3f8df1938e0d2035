// The update check: asks the release server for the channel's newest build,
// downloads, verifies and stores it in the Data folder when it is newer than
// the newest downloaded one, and tells the running desktop applications.
//
// The three notices send one call to the desktop application of every user
// who has one running (application::GetAllRunningApps), in list order; the
// first call that fails ends the round ("error contacting cli <error>").
#pragma once

#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "tavrilon/core/channel.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace updatecheck {

// What an update check found: the server's newest version (the local one when
// the server could not be asked) and the check's failure.
struct UpdateCheck {
  tavrilon::core::Version version;
  errors::Status err;
};

// What the check works with: the Data folder, the release-server client and
// the template of its remote event.
struct UpdateCheckEnv {
  localpath::LPath data;
  const client::TavrilonClient* tavrilon = nullptr;
  remotestats::Stats stats;
};

// The process-wide environment: GetDataLocalPath(), client::Tavrilon() and
// client::StatsTemplate().
[[nodiscard]] UpdateCheckEnv DefaultUpdateCheckEnv();

// Compares the channel's newest build with `local` (the newest downloaded
// build, 0.0.0.0 when none). When the server's is strictly newer: downloads
// it into Data\<v>, verifies and repairs that folder, saves Data\<v>.json and
// sends NewVersionAvailable. When it is not: sends NewVersionAvailable(local)
// if `local` is newer than the Current manifest. VersionCheckCompleted is sent
// first either way. Failures: the manifest fetch (returned with `local`), or
// the download (returned with the server's version; no manifest saved, nothing
// announced; the error also goes to the crash reporter). A failed
// verification, a manifest that cannot be saved and undelivered notices are
// only logged. The remote event is sent only when the check fails.
[[nodiscard]] UpdateCheck DoUpdateCheck(const tavrilon::core::Version& local, const tavrilon::core::Channel& channel);
// The same with `env` in place of the process-wide environment.
[[nodiscard]] UpdateCheck DoUpdateCheck(const UpdateCheckEnv& env, const tavrilon::core::Version& local,
                                        const tavrilon::core::Channel& channel);

// VersionCheckCompleted(version, has_new_version) to every running application,
// logging "version check complete notified <user>, hasNewVersion: <flag>" for
// each and "version check complete notified, hasNewVersion: <flag>" at the
// end. Fails with GetAllRunningApps' error (not logged) or with the first
// failed call's error (logged "error contacting cli <error>"; later
// applications get nothing).
[[nodiscard]] errors::Status NotifyAppVersionCheckCompleted(const tavrilon::core::Version& version,
                                                            bool has_new_version);
// NewVersionAvailable(version) to every running application; closing line
// "new version notified!". Fails as NotifyAppVersionCheckCompleted.
[[nodiscard]] errors::Status NotifyAppNewVersion(const tavrilon::core::Version& version);
// NewZarvoUpdateVersionAvailable(version) to every running application;
// closing line "new Updater version notified!". Fails as above.
[[nodiscard]] errors::Status NotifyZarvoUpdateNewVersion(const tavrilon::core::Version& version);

}  // namespace updatecheck
