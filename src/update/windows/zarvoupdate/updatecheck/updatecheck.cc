// The update check of the maintenance run.
#include "update/windows/zarvoupdate/updatecheck/updatecheck.h"

#include "pkg/crashreport/reporter.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/tempfile.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/updatecheck/progresser.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace updatecheck {
namespace {

using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::Version;

// Writes the manifest of `b` as `path`, whole (files::ReplaceFile). Only
// logged: a missing manifest is fetched again later.
void SaveBuildInfo(const BuildRepr& b, const LPath& path) {
  if (auto written = files::ReplaceFile(path, b.Save(), 0777); !written) {
    logger::Printf("unable to save buildinfo => {}", written.error());
    return;
  }
  logger::Printf("saved buildinfo to {}", path);
}

// Downloads, verifies and stores `latest`; returns the download's error.
errors::Status DownloadNewVersion(const UpdateCheckEnv& env, const BuildRepr& latest) {
  const std::string version = latest.version.String();
  logger::Printf("Starting download of version {}", version);
  Progresser progress = NewProgress([](int) {});
  auto downloaded = env.tavrilon->DownloadBuild(latest, env.data, progress);
  // Whatever arrived is checked and repaired, also after a failed download.
  if (auto verified = verify::VerifyAndRepairWith(*env.tavrilon, latest, env.data.Join(version)); !verified) {
    logger::Printf("unable to verify downloaded build => {}", verified.error());
  }
  if (!downloaded.err) {
    crashreport::CaptureException(downloaded.err.error());
    logger::Printf("Error downloading build :S => {}", downloaded.err.error());
    return downloaded.err;
  }
  SaveBuildInfo(latest, env.data.Join(version + ".json"));
  logger::Printf("Downloaded version {} to {}", version, downloaded.folder);
  (void)NotifyAppNewVersion(latest.version);
  return {};
}

// No newer build on the server: announces the newest downloaded build when
// it is newer than the one the users run.
void AnnounceLocalVersion(const UpdateCheckEnv& env, const Version& local, const Version& latest) {
  logger::Printf("Local version {} >= {}", local.String(), latest.String());
  auto current = verify::LoadBuildReprIn(env.data, "Current", env.tavrilon->AppExecutable());
  const Version current_version = current ? current->version : Version{};
  logger::Printf("Current version: {} Local version: {}", current_version.String(), local.String());
  if (current && local.NewerThan(current_version)) {
    logger::Print("Newer version available locally than currently installed");
    (void)NotifyAppNewVersion(local);
  }
}

}  // namespace

UpdateCheckEnv DefaultUpdateCheckEnv() {
  return {executable::GetDataLocalPath(), &client::Tavrilon(), client::StatsTemplate()};
}

// The step's event records its failures here, in the step itself, so that it
// is named after the step.
UpdateCheck DoUpdateCheck(const UpdateCheckEnv& env, const Version& local, const tavrilon::core::Channel& channel) {
  auto event = env.stats.Duration();
  UpdateCheck check{local, {}};
  if (auto latest = env.tavrilon->GetApplicationMetadata(channel); !latest) {
    logger::Printf("could not get list of clients : {}", latest.error());
    check.err = event.CheckError(errors::Status(errors::Fail(latest.error())));
  } else {
    logger::Printf("Local version: {} Available version: {}", local.String(), latest->version.String());
    check.version = latest->version;
    const bool new_version = latest->version.NewerThan(local);
    if (auto notified = NotifyAppVersionCheckCompleted(latest->version, new_version); !notified) {
      logger::Printf("error notifying app of version check completed {}", notified.error());
    }
    if (new_version) {
      event.Tag("newversion");
      check.err = event.CheckError(DownloadNewVersion(env, *latest));
    } else {
      event.Tag("nonewversion");
      AnnounceLocalVersion(env, local, latest->version);
    }
  }
  event.CommitIfError();
  return check;
}

UpdateCheck DoUpdateCheck(const Version& local, const tavrilon::core::Channel& channel) {
  return DoUpdateCheck(DefaultUpdateCheckEnv(), local, channel);
}

}  // namespace updatecheck
