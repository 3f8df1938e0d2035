// Verification of a build folder against its manifest, and its repair.
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pkg/crashreport/reporter.h"
#include "pkg/logger/logger.h"
#include "pkg/parallel/parallel.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// A file that cannot be opened or read gives that error, and only differing content gives
// kErrWrongChecksum. VerifyApplication relies on the difference.
errors::Status VerifyFile(const FileRepr& f, const LPath& path) {
  ZARVO_ASSIGN_OR_RETURN(auto digest, HashFile(path));
  if (digest.sha256 != f.sha256) return errors::Fail(WrongChecksum(f.sha256, digest.sha256));
  return {};
}

// Best effort: a file that cannot be removed is logged and the rest go on. The path serves the log
// and the test hook, while the delete itself goes through the folder handle.
void RemoveCorruptFiles(const std::vector<FileRepr>& corrupt, const LPath& root_path, const platform::fs::Folder& root) {
  for (const auto& f : corrupt) {
    auto path = TargetFor(root_path, f);
    if (!path) {
      logger::Printf("could not remove corrupt file {} => {}", f.file_name, path.error());
      continue;
    }
    // Does not create the folder: there would be nothing in it to remove.
    auto folder = EntryFolder::Open(root, f, false);
    errors::Status removed = folder ? errors::Status() : errors::Status(errors::Fail(folder.error()));
    if (removed) testhold::Reached(testhold::kRemoving, path->String());
    if (removed) removed = folder->Get().Remove(f.file_name);
    if (!removed) {
      logger::Printf("could not remove corrupt file {} => {}", *path, removed.error());
    }
  }
}

}  // namespace

// Corrupt files are listed as missing too, since both have to be fetched. With a intact, b altered
// and c absent, missing is {b, c}, corrupt is {b} and err is the checksum error of b. A build
// without a file list gives an empty result.
Verification TavrilonClient::VerifyApplication(const tavrilon::core::BuildRepr& build, const LPath& root) const {
  auto event = stats_.Duration();  // records nothing: never sent
  Verification out;
  if (!build.files) return out;
  std::optional<errors::Error> first;
  // Holds success when the manifest passes. Otherwise its error fills every result below, nothing
  // is hashed, and all entries are reported as missing.
  const auto refused = CheckManifest(build.files);
  const std::vector<FileRepr>& all = *build.files;
  // Several files are hashed at once; the results are taken in the build's order.
  std::vector<errors::Status> results(all.size(), refused);
  if (refused) {
    // Each call writes only its own element of results, so no lock is needed.
    parallel::ForEach(all.size(), parallel::Workers(), [&](std::size_t i) {
      auto path = TargetFor(root, all[i]);
      results[i] = path ? VerifyFile(all[i], *path) : errors::Status(errors::Fail(path.error()));
    });
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const FileRepr& f = all[i];
    const errors::Status& checked = results[i];
    if (checked) continue;
    out.missing.push_back(f);
    if (checked.error().Is(kErrWrongChecksum)) out.corrupt.push_back(f);
    // Keeps the first error in build order, whichever file was hashed first.
    if (!first) first = checked.error();
  }
  if (first) out.err = errors::Fail(*first);
  event.CommitIfError();
  return out;
}

// Tries each file at most twice, with a pause between. The first file that fails both times ends
// the run with its second error, and the files after it are not tried.
errors::Status TavrilonClient::ReDownload(const std::vector<FileRepr>& missing, const LPath& root_path,
                                          const platform::fs::Folder& root) const {
  for (const auto& f : missing) {
    crashreport::AddBreadcrumb("zarvoupdate", "ReDownload: Missing file " + f.file_name);
    if (auto done = DownloadFile(f, root_path, root, nullptr); done) continue;
    else
      crashreport::AddBreadcrumb("zarvoupdate",
                                 "ReDownload: Failed with error " + done.error().Message() + " retry in 10s");
    std::this_thread::sleep_for(retry_delay_);
    if (auto again = DownloadFile(f, root_path, root, nullptr); !again) return again;
  }
  return {};
}

errors::Status TavrilonClient::RepairApplication(const std::vector<FileRepr>& corrupt,
                                                 const std::vector<FileRepr>& missing, const LPath& root) const {
  // Nothing is deleted or fetched for a list with a refused entry.
  const tavrilon::core::FileList all_corrupt(corrupt), all_missing(missing);
  if (auto checked = CheckManifest(all_corrupt); !checked) return checked;
  if (auto checked = CheckManifest(all_missing); !checked) return checked;
  // The removals and downloads below all start from this one handle, so a root swapped later does
  // not redirect the deletes.
  ZARVO_ASSIGN_OR_RETURN(const auto root_folder, OpenRoot(root));
  RemoveCorruptFiles(corrupt, root, root_folder);
  // The missing list decides which folders are swept, as those are the ones about to receive
  // files.
  RemoveAbandonedDownloads(root_folder, missing);
  (void)ReDownload(missing, root, root_folder);
  return ReDownload(missing, root, root_folder);
}

}  // namespace client
