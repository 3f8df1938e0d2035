// The downloaded versions in the Data folder, and file hashes.
#include <algorithm>
#include <span>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/folder.h"
#include "tavrilon/core/sha256.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace verify {

using localpath::LPath;
using tavrilon::core::Version;

// A folder whose name does not parse is logged and skipped, so a stray folder cannot fail the
// whole listing. The only error returned is the one from reading root itself.
errors::Result<std::vector<Version>> GetAllDownloadedVersions(const LPath& root, bool include_shellext_remnants) {
  ZARVO_ASSIGN_OR_RETURN(auto entries, files::ReadDir(root));
  std::vector<Version> versions;
  for (const auto& entry : entries) {
    if (!entry.IsDir() || entry.name == "Current") continue;
    // A folder holding at most one entry counts as a remnant, such as a lone shellext.dll. A
    // folder that cannot be read is left out the same way, without a log line.
    if (!include_shellext_remnants) {
      auto inside = files::ReadDir(root.Join(entry.name));
      if (!inside || inside->size() <= 1) continue;
    }
    auto version = tavrilon::core::ParseVersion(entry.name);
    if (!version) {
      logger::Printf("Could not parse version: {} for file {}", version.error(), entry.name);
      continue;
    }
    versions.push_back(*version);
  }
  // Newest first: NewestDownloadedVersion relies on this order when it takes front().
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Version& a, const Version& b) { return a.NewerThan(b); });
  return versions;
}

errors::Result<Version> NewestDownloadedVersion(const LPath& root) {
  ZARVO_ASSIGN_OR_RETURN(auto versions, GetAllDownloadedVersions(root, false));
  if (versions.empty()) return errors::Failf("Nothing downloaded");
  return versions.front();
}

errors::Result<std::string> ShaSum(const LPath& file_path) {
  // Its folder and the file by handle: nothing is read through a link.
  auto folder = platform::fs::Folder::Open(file_path.MustDir().String());
  // A failure to open the folder is carried over into `file`, so both failures leave through the
  // one return below with the same "os.Open" prefix.
  auto file = folder ? folder->OpenFile(file_path.Base(), platform::fs::kRead)
                     : errors::Result<platform::fs::File>(errors::Fail(folder.error()));
  if (!file) return errors::Fail(file.error().Wrap(fmt::format("os.Open {}", file_path)));
  ZARVO_ASSIGN_OR_RETURN(auto sum, tavrilon::core::Sha256Stream([&](std::span<std::byte> b) { return file->Read(b); }));
  return sum.sha256;
}

errors::Result<bool> ConfirmCurrentVersion(const LPath& file_path, std::string_view shasum) {
  auto sum = ShaSum(file_path);
  // The code survives the Wrap in ShaSum, so a link is told apart here and answers "not the
  // current version", while other failures stay errors.
  if (!sum && sum.error().Code() == platform::fs::kErrorReparsePointEncountered) return false;
  if (!sum) return errors::Fail(sum.error());
  return *sum == shasum;
}

}  // namespace verify
