// The self-update step of the maintenance run.
#include "update/windows/zarvoupdate/selfupdate/selfupdate.h"

#include <optional>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/temppath.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/selfupdate/marker.h"
#include "update/windows/zarvoupdate/selfupdate/staging.h"
#include "update/windows/zarvoupdate/updatecheck/updatecheck.h"
#include "whitelabels/current.h"

namespace selfupdate {
namespace {

using localpath::LPath;

// The temporary folder of the running account as a path; fails "invalid
// tmppath <folder>: <cause>".
errors::Result<LPath> TempFolder() {
  auto text = platform::GetTempPath2();
  if (!text) return errors::Fail(text.error().Wrap("invalid tmppath"));
  auto path = localpath::NewFromPublicString(*text);
  if (!path) return errors::Fail(path.error().Wrap(fmt::format("invalid tmppath {}", *text)));
  return path;
}

// The self-update without its event: every failure is wrapped with its step
// and returned; a running version that does not parse is left in
// `self_version_error` (and logged) while the update goes on.
SelfUpdate updateSelf(const SelfUpdateEnv& env, const tavrilon::core::Channel& channel,
                      std::optional<errors::Error>& self_version_error) {
  auto fail = [](bool updated, const errors::Error& err, std::string_view step) {
    return SelfUpdate{updated, errors::Fail(err.Wrap(step))};
  };
  auto latest = env.tavrilon->GetBootstrapperMetadata(channel);
  if (!latest) return fail(false, latest.error(), "GetBootstrapperMetadata");
  const std::string available = latest->version.String();

  if (auto self = tavrilon::core::ParseVersion(env.self_version); !self) {
    self_version_error = self.error().Wrap("parseSelfVersion");
    logger::Printf("{}", *self_version_error);
    logger::Print("parsing version failed, updating to attempt repair");
  } else if (!latest->version.NewerThan(*self)) {
    logger::Printf("updateself OK {} >= {}", self->String(), available);
    return {false, {}};
  } else {
    logger::Printf("updateself new version {} <= {}", self->String(), available);
  }

  (void)updatecheck::NotifyZarvoUpdateNewVersion(latest->version);

  auto temp = TempFolder();
  if (!temp) return {true, errors::Fail(temp.error())};
  const LPath parent = temp->Join(env.data_folder_name);
  if (auto made = files::MkdirAll(parent); !made) return fail(true, made.error(), "mkdirall tmppath");
  staging::RemoveOldFolders(parent);
  auto folder = staging::MakeFreshFolder(parent);
  if (!folder) return fail(true, folder.error(), "mkdirall tmppath");
  if (auto secured = staging::SecureFolder(*folder); !secured) {
    (void)files::RemoveAll(*folder);  // empty, and never used
    return fail(true, secured.error(), "secure tmppath");
  }

  auto downloaded = env.tavrilon->DownloadBootstrapper(*latest, *folder);
  if (!downloaded) return fail(true, downloaded.error(), "DownloadBootstrapper");
  // The file run is the file checked: only Administrators and SYSTEM could
  // have changed it since the download, and a change is refused all the same.
  if (auto unchanged = staging::CheckUnchanged(*downloaded, latest->files->front().sha256); !unchanged) {
    return fail(true, unchanged.error(), "VerifyBootstrapper");
  }
  if (auto marked = WriteMarker(env.marker); !marked) logger::Printf("Unable to write {}", env.marker);
  if (auto ran = launch::ExecZarvoUpdateUpdate(*downloaded); !ran) {
    return fail(true, ran.error(), "ExecZarvoUpdateUpdate");
  }
  return {true, {}};
}

}  // namespace

SelfUpdateEnv DefaultSelfUpdateEnv() {
  return {&client::Tavrilon(), client::StatsTemplate(), buildinfo::kVersion, client::SelfupdateOverrideFile(),
          whitelabels::CurrentConfig().DataFolderName()};
}

// The step's event records the failures here, in the step itself, so that it
// is named after the step.
SelfUpdate UpdateSelf(const SelfUpdateEnv& env, const tavrilon::core::Channel& channel) {
  auto event = env.stats.Duration();
  std::optional<errors::Error> self_version_error;
  SelfUpdate result = updateSelf(env, channel, self_version_error);
  if (self_version_error) (void)event.CheckError(*self_version_error);
  result.err = event.CheckError(result.err);
  event.CommitIfError();
  return result;
}

SelfUpdate UpdateSelf(const tavrilon::core::Channel& channel) {
  return UpdateSelf(DefaultSelfUpdateEnv(), channel);
}

}  // namespace selfupdate
