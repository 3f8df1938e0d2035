// The self-update step of the maintenance run.
#include "update/windows/zarvoupdate/selfupdate/selfupdate.h"

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/temppath.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/selfupdate/staging.h"
#include "update/windows/zarvoupdate/updatecheck/updatecheck.h"
#include "whitelabels/current.h"

namespace zarvoupdate {
namespace {

using localpath::LPath;

// The content of the marker: the install started by the bootstrapper is a
// self-update.
constexpr std::string_view kMarkerContent = "self";

// The temporary folder of the running account as a path; fails "invalid
// tmppath <folder>: <cause>".
errors::Result<LPath> tempFolder() {
  auto text = platform::GetTempPath2();
  if (!text) return errors::Fail(text.error().Wrap("invalid tmppath"));
  auto path = localpath::NewFromPublicString(*text);
  if (!path) return errors::Fail(path.error().Wrap(fmt::format("invalid tmppath {}", *text)));
  return path;
}

}  // namespace

SelfUpdateEnv DefaultSelfUpdateEnv() {
  return {&client::Tavrilon(), client::StatsTemplate(), buildinfo::kVersion, client::SelfupdateOverrideFile(),
          whitelabels::currentConfig().DataFolderName()};
}

SelfUpdate UpdateSelfWith(const SelfUpdateEnv& env, const tavrilon::core::Channel& channel) {
  auto event = env.stats.Duration();
  // Every failure: wrapped with its step and recorded on the event.
  auto fail = [&event](bool updated, const errors::Error& err, std::string_view step) {
    return SelfUpdate{updated, event.CheckError(errors::Status(errors::Fail(err.Wrap(step))))};
  };
  auto run = [&]() -> SelfUpdate {
    auto latest = env.tavrilon->GetBootstrapperMetadata(channel);
    if (!latest) return fail(false, latest.error(), "GetBootstrapperMetadata");
    const std::string available = latest->Version.String();

    if (auto self = tavrilon::core::ParseVersion(env.selfVersion); !self) {
      const errors::Error wrapped = event.CheckError(self.error().Wrap("parseSelfVersion"));
      logger::Printf("{}", wrapped);
      logger::Print("parsing version failed, updating to attempt repair");
    } else if (!latest->Version.NewerThan(*self)) {
      logger::Printf("updateself OK {} >= {}", self->String(), available);
      return {false, {}};
    } else {
      logger::Printf("updateself new version {} <= {}", self->String(), available);
    }

    (void)NotifyZarvoUpdateNewVersion(latest->Version);

    auto temp = tempFolder();
    if (!temp) return {true, event.CheckError(errors::Status(errors::Fail(temp.error())))};
    const LPath parent = temp->Join(env.dataFolderName);
    if (auto made = files::MkdirAll(parent, 0777); !made) return fail(true, made.error(), "mkdirall tmppath");
    selfupdate::RemoveOldFolders(parent);
    auto folder = selfupdate::MakeFreshFolder(parent);
    if (!folder) return fail(true, folder.error(), "mkdirall tmppath");
    if (auto secured = selfupdate::SecureFolder(*folder); !secured) {
      (void)files::RemoveAll(*folder);  // empty, and never used
      return fail(true, secured.error(), "secure tmppath");
    }

    auto downloaded = env.tavrilon->DownloadBootstrapper(*latest, *folder);
    if (!downloaded) return fail(true, downloaded.error(), "DownloadBootstrapper");
    // The file run is the file checked: only Administrators and SYSTEM could
    // have changed it since the download, and a change is refused all the same.
    if (auto unchanged = selfupdate::CheckUnchanged(*downloaded, latest->Files->front().Sha256); !unchanged) {
      return fail(true, unchanged.error(), "VerifyBootstrapper");
    }
    if (auto marked = files::WriteFile(env.marker, kMarkerContent, 0777); !marked) {
      logger::Printf("Unable to write {}", env.marker);
    }
    if (auto ran = ExecZarvoUpdateUpdate(*downloaded); !ran) return fail(true, ran.error(), "ExecZarvoUpdateUpdate");
    return {true, {}};
  }();
  event.CommitIfError();
  return run;
}

SelfUpdate UpdateSelf(const tavrilon::core::Channel& channel) {
  return UpdateSelfWith(DefaultSelfUpdateEnv(), channel);
}

}  // namespace zarvoupdate
