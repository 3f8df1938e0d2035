// The updater's update of itself: when the channel publishes a bootstrapper
// of a newer updater than the running one, the running applications are told,
// the bootstrapper is downloaded and checked, the marker selfupdate.txt is
// left for the install it starts, and it is run silently and awaited.
//
// The bootstrapper is downloaded into a new folder of its own below
// <temporary folder>\<DataFolderName> that only Administrators and SYSTEM may
// write, and its SHA-256 is checked once more right before it is run.
#pragma once

#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "tavrilon/core/channel.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace selfupdate {

// The outcome: `updated` once the decision to update was taken (also when a
// later step failed), and the failure.
struct SelfUpdate {
  bool updated = false;
  errors::Status err;
};

// What the self-update works with.
struct SelfUpdateEnv {
  const client::TavrilonClient* tavrilon = nullptr;
  remotestats::Stats stats;      // template of the step's remote event
  std::string self_version;       // the running updater's version text
  localpath::LPath marker;       // the self-update marker file
  std::string data_folder_name;    // the brand's DataFolderName
};

// The process-wide environment: client::Tavrilon(), client::StatsTemplate(),
// the version as built, client::SelfupdateOverrideFile() and the brand's
// DataFolderName.
[[nodiscard]] SelfUpdateEnv DefaultSelfUpdateEnv();

// Updates the updater through the channel's bootstrapper. Not due (the
// published version is not strictly newer than the running one): {false, no
// error}. Every failure is wrapped with its step, recorded on the remote
// event (sent only when one was recorded) and returned:
//   "GetBootstrapperMetadata: ..."   {false}
//   "invalid tmppath <folder>: ..."  {true}  the temporary folder is no usable path
//   "mkdirall tmppath: ..."          {true}  the download folders cannot be created
//   "secure tmppath: ..."            {true}  the new folder cannot be limited to
//                                            Administrators and SYSTEM
//   "DownloadBootstrapper: ..."      {true}  download, or ErrWrongChecksum (file deleted)
//   "VerifyBootstrapper: ..."        {true}  the file to run no longer matches
//                                            (ErrWrongChecksum; nothing run, no marker)
//   "ExecZarvoUpdateUpdate: ..."     {true}  not started or non-zero exit; the marker stays
// A running version that does not parse is recorded as "parseSelfVersion:
// ..." and logged, and the update is made as if the published one were newer.
// The marker is written by WriteMarker (marker.h) right before the
// bootstrapper runs; one that cannot be written is logged ("Unable to write
// <path>") only.
[[nodiscard]] SelfUpdate UpdateSelf(const tavrilon::core::Channel& channel);
// The same with `env` in place of the process-wide environment.
[[nodiscard]] SelfUpdate UpdateSelf(const SelfUpdateEnv& env, const tavrilon::core::Channel& channel);

}  // namespace selfupdate
