// Verification and repair of the newest build and of the Current copy.
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "pkg/crashreport/reporter.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/tempfile.h"
#include "platform/folder.h"
#include "tavrilon/core/filecheck.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/verify/verify.h"
#include "whitelabels/current.h"

namespace verify {
namespace {

namespace fs = platform::fs;
using localpath::LPath;
using tavrilon::core::BuildRepr;

// Writes the manifest form of `b` as `path`, whole (files::ReplaceFile);
// only logged, never a failure of the caller.
void SaveManifest(const BuildRepr& b, const LPath& path) {
  // The status is only logged and nothing goes back to the caller, so a failed write does not stop
  // a repair: both callers carry on with the manifest they hold in memory, and the next run finds
  // the file still missing and takes the same path again.
  if (auto written = files::ReplaceFile(path, b.Save(), 0777); !written) {
    logger::Printf("unable to save buildinfo => {}", written.error());
    return;
  }
  logger::Printf("saved buildinfo to {}", path);
}

// Writes the newest downloaded build's manifest as Current.json.
errors::Result<BuildRepr> RestoreCurrentRepr(const LPath& data, std::string_view app_executable) {
  // Only the newest version is tried. If its manifest is absent or refused, the restore fails and
  // no older build is looked at.
  auto newest = NewestDownloadedVersion(data);
  if (!newest) {
    logger::Printf("unable to load newest repr {}", newest.error());
    return errors::Fail(newest.error());
  }
  // The build's manifest goes through the same link, size and file-list checks as any other, so
  // Current.json is never written from a manifest that LoadBuildReprIn would refuse.
  auto manifest = LoadBuildReprIn(data, newest->String(), app_executable);
  if (!manifest) return errors::Fail(manifest.error());
  SaveManifest(*manifest, data.Join("Current.json"));
  return manifest;
}

}  // namespace

tavrilon::core::Channel ReleaseChannel() {
  tavrilon::core::Channel channel;
  // Read on each call, so a name set through client::SetChannelName applies from the next call on.
  channel.name = client::ChannelName();
  channel.whitelabel.name = buildinfo::kTavrilonName;
  return channel;
}

errors::Result<BuildRepr> LoadBuildReprIn(const LPath& data, std::string_view name) {
  return LoadBuildReprIn(data, name, whitelabels::CurrentConfig().WindowsExecutableName());
}

errors::Result<BuildRepr> LoadBuildReprIn(const LPath& data, std::string_view name, std::string_view app_executable) {
  const std::string file_name = std::string(name) + ".json";
  const LPath path = data.Join(file_name);
  // Data and the manifest by handle: a manifest that is a link is never read.
  ZARVO_ASSIGN_OR_RETURN(const auto folder, fs::Folder::Open(data.String()));
  // The file is opened relative to the folder handle, not by its full path, so what was
  // established about the folder when it was opened still holds for the file. `path` serves only
  // for error texts.
  ZARVO_ASSIGN_OR_RETURN(auto file, folder.OpenFile(file_name, fs::kRead));
  // Read up to the size a fetched manifest may have, whatever the file grows to.
  std::string bytes;
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(const std::size_t n, file.Read(buffer));
    if (n == 0) break;
    // bytes.size() never exceeds the limit here, so the unsigned subtraction cannot wrap; writing
    // it as a sum would lose that property. With full reads, 1024 buffers of 65536 bytes reach
    // exactly 67108864 and are accepted; one further byte exceeds the remaining 0 and fails.
    if (n > client::kMaxManifestBytes - bytes.size()) {
      return errors::Failf("{}: manifest larger than {} bytes", path, client::kMaxManifestBytes);
    }
    bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  BuildRepr b;
  ZARVO_RETURN_IF_ERROR(b.Load(bytes));
  // The checks a fetched manifest passes, before any entry becomes a path.
  if (auto checked = tavrilon::core::CheckBuildFiles(b.files, app_executable); !checked) {
    return errors::Fail(checked.error().Wrap(fmt::format("manifest {}", path)));
  }
  return b;
}

errors::Result<BuildRepr> LoadBuildRepr(std::string_view name) {
  return LoadBuildReprIn(executable::GetDataLocalPath(), name);
}

errors::Status VerifyAndRepairWith(const client::TavrilonClient& tavrilon, const BuildRepr& b, const LPath& rootpath) {
  auto found = tavrilon.VerifyApplication(b, rootpath);
  // `err` is a status, so true means that every file matched; the intact case leaves here before
  // anything is logged or sent.
  if (found.err) return {};
  // `missing` also counts the files found corrupt, so its size alone is the total: one altered and
  // one deleted file give 2. Adding corrupt.size() would count the altered one twice.
  const auto failed = found.missing.size();
  const auto line = fmt::format("found {} missing or corrupt file(s)", failed);
  logger::Print(line);
  crashreport::AddBreadcrumb("zarvoupdate", line);
  if (auto repaired = tavrilon.RepairApplication(found.corrupt, found.missing, rootpath); !repaired) return repaired;
  // A repair that reports success is not taken as proof. The files are checked again, and the "all
  // ok" message is sent only if that second pass finds nothing.
  if (auto again = tavrilon.VerifyApplication(b, rootpath); !again.err) return again.err;
  const auto done = fmt::format("all ok after fixing {} missing or corrupt file(s)", failed);
  crashreport::CaptureMessage(done);
  logger::Print(done);
  return {};
}

errors::Status VerifyAndRepair(const BuildRepr& b, const LPath& rootpath) {
  return VerifyAndRepairWith(client::Tavrilon(), b, rootpath);
}

errors::Status VerifyAndRepairNewestIn(const LPath& data, const client::TavrilonClient& tavrilon,
                                       const tavrilon::core::Channel& channel,
                                       const tavrilon::core::Version& version) {
  auto manifest = LoadBuildReprIn(data, version.String(), tavrilon.AppExecutable());
  if (!manifest) {
    logger::Printf("unable to load local repr {}", manifest.error());
    auto published = tavrilon.GetApplicationMetadata(channel);
    if (!published) {
      logger::Printf("could not get list of clients : {}", published.error());
      return errors::Fail(published.error());
    }
    // The published manifest describes the published version only. Using it for a folder of
    // another version would mark files as corrupt that merely belong to a different build.
    if (published->version.String() != version.String()) {
      logger::Printf("Version {} is not remote most recent {}. Verify after update", version.String(),
                     published->version.String());
      return {};
    }
    // Saved only after the versions are known to be equal, so the file name and the folder
    // verified below belong to the same build.
    SaveManifest(*published, data.Join(published->version.String() + ".json"));
    manifest = std::move(*published);
  }
  if (auto checked = VerifyAndRepairWith(tavrilon, *manifest, data.Join(version.String())); !checked) {
    // Reported here and not in VerifyAndRepairWith, so a failure is reported once and direct
    // callers of VerifyAndRepair decide for themselves. A failed metadata fetch above is logged
    // but not reported.
    crashreport::CaptureException(checked.error());
    return checked;
  }
  return {};
}

errors::Status VerifyAndRepairNewest(const tavrilon::core::Version& version) {
  return VerifyAndRepairNewestIn(executable::GetDataLocalPath(), client::Tavrilon(), ReleaseChannel(), version);
}

bool VerifyCurrentIn(const LPath& data, const client::TavrilonClient& tavrilon) {
  auto manifest = LoadBuildReprIn(data, "Current", tavrilon.AppExecutable());
  if (!manifest) {
    logger::Printf("unable to load current repr {}", manifest.error());
    return false;
  }
  // `err` holds a value when verification succeeded, so has_value() means "all files match", not
  // "there is an error".
  return tavrilon.VerifyApplication(*manifest, data.Join("Current")).err.has_value();
}

bool VerifyCurrent() { return VerifyCurrentIn(executable::GetDataLocalPath(), client::Tavrilon()); }

errors::Status RepairCurrentIn(const LPath& data, const client::TavrilonClient& tavrilon) {
  auto manifest = LoadBuildReprIn(data, "Current", tavrilon.AppExecutable());
  if (!manifest) {
    // A restored manifest describes the newest downloaded build. If Current was copied from
    // another build, its differing files fail the check below and are replaced by those of the
    // newest.
    auto restored = RestoreCurrentRepr(data, tavrilon.AppExecutable());
    if (!restored) {
      logger::Printf("unable to restore current repr {}", restored.error());
      // Returns the error of Current.json itself, the first cause; the reason why the restore
      // failed is found only in the log.
      return errors::Fail(manifest.error());
    }
    manifest = std::move(*restored);
  }
  if (auto repaired = VerifyAndRepairWith(tavrilon, *manifest, data.Join("Current")); !repaired) {
    crashreport::CaptureException(repaired.error());
    return repaired;
  }
  return {};
}

errors::Status RepairCurrent() { return RepairCurrentIn(executable::GetDataLocalPath(), client::Tavrilon()); }

}  // namespace verify
