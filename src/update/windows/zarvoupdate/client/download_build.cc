// DownloadBuild (six workers, results collected on the caller's thread) and
// DownloadBootstrapper.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "platform/folder.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// At most this many files are fetched at once.
constexpr std::size_t kWorkers = 6;

// Fails when the build's `total` bytes exceed the free space of the volume
// that holds `datadir` (asked of its nearest existing folder).
errors::Status CheckFreeSpace(const LPath& datadir, std::int64_t total) {
  // Climbs one parent at a time: for C:/A/B/Data with only C:/A on disk, it stops at C:/A. A path
  // without a parent ends the climb too, even when it doesn't exist, and is then asked as it
  // stands.
  LPath existing = datadir;
  while (!fsutil::PathExists(existing) && existing.Dir()) existing = *existing.Dir();
  ZARVO_ASSIGN_OR_RETURN(auto space, fsutil::FreeDiskSpace(existing));
  // Strict comparison: a build of exactly the free bytes passes. The total counts the whole build,
  // also files that KeepExisting will leave in place.
  if (static_cast<std::uint64_t>(total) > space.free_bytes_available) {
    return errors::Failf("not enough free space: the build needs {} bytes, {} are free at {}", total,
                         space.free_bytes_available, datadir);
  }
  return {};
}

// One worker's outcome. The pointer leads into the build's file list, which outlives the queue,
// and the status tests true on success.
struct DownloadResult {
  const FileRepr* f = nullptr;
  errors::Status err;
};

// The finished downloads, handed from the workers to the collecting thread.
class ResultQueue {
 public:
  // Notifies after the lock is released, so the woken collector doesn't run straight into a held
  // mutex. One wake-up is enough because a single thread pops.
  void Push(DownloadResult result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }
  DownloadResult Pop() {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and results pushed before the wait began. Nothing
    // ends the wait but a result, so the collector may pop no more often than the workers push.
    ready_.wait(lock, [&] { return !results_.empty(); });
    DownloadResult result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<DownloadResult> results_;
};

}  // namespace

// Returns the version folder even when the status is an error. A failed file doesn't stop the
// others: each one is tried, and the error that reached the collector first is reported.
TavrilonClient::Downloaded TavrilonClient::DownloadBuild(const tavrilon::core::BuildRepr& build,
                                                         const LPath& datadir, Progress& progress) const {
  auto event = stats_.Duration();
  const LPath root = datadir.Join(build.version.String());
  // The event is recorded here, in the step's own frame, which names it.
  errors::Status status = [&]() -> errors::Status {
    ZARVO_RETURN_IF_ERROR(CheckBuildManifest(build.files, app_executable_));
    const std::vector<FileRepr>& all = *build.files;

    std::int64_t total = 0;  // no overflow: at most 4 GiB a file
    for (const auto& f : all) total += f.size;
    progress.SetMax(total);
    ZARVO_RETURN_IF_ERROR(CheckFreeSpace(datadir, total));

    if (!fsutil::PathExists(root)) logger::Printf("download.root {} doesn't exist, creating...", root);
    ZARVO_ASSIGN_OR_RETURN(const auto root_folder, OpenRoot(root));
    // Clearing leftovers comes before the workers start, since their own temporary files lie in
    // the same folders and could be taken for abandoned ones.
    RemoveAbandonedDownloads(root_folder, all);
    const LocalFileList alternatives = GenerateLocalFileList(datadir);

    ResultQueue queue;
    // Hands out indexes, so no two workers get the same file. With 8 files and 6 workers it ends
    // at 14: 8 claims, then one overshoot by which each worker learns that it's done.
    std::atomic<std::size_t> next{0};
    // Declared after the queue and the counter, so on an early exit the threads are joined before
    // what they refer to is destroyed.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(kWorkers, all.size()); ++i) {
      workers.emplace_back([&] {
        for (std::size_t n; (n = next.fetch_add(1)) < all.size();) {
          queue.Push({&all[n], DownloadFile(all[n], root, root_folder, &alternatives)});
        }
      });
    }
    std::optional<errors::Error> first;
    // Pops exactly one result per file. Progress is reported from here alone, so the workers never
    // touch it, and a failed file adds nothing to it.
    for (std::size_t received = 0; received < all.size(); ++received) {
      DownloadResult result = queue.Pop();
      if (result.err) {
        progress.OnProgress(result.f->size);
      } else if (!first) {
        first = result.err.error();
      }
    }
    workers.clear();
    if (first) return errors::Fail(*first);
    return {};
  }();
  status = event.CheckError(std::move(status));
  event.CommitIfError();
  return {root, std::move(status)};
}

errors::Result<LPath> TavrilonClient::DownloadBootstrapper(const tavrilon::core::BootstrapperRepr& bootstrapper,
                                                           const LPath& folder) const {
  auto event = stats_.Duration();
  auto result = [&]() -> errors::Result<LPath> {
    if (!bootstrapper.files || bootstrapper.files->empty()) {
      return errors::Failf("no files in bootstrapper manifest");
    }
    ZARVO_RETURN_IF_ERROR(CheckManifest(bootstrapper.files));
    const FileRepr& f = bootstrapper.files->front();
    ZARVO_ASSIGN_OR_RETURN(auto target, TargetFor(folder, f));
    ZARVO_ASSIGN_OR_RETURN(const auto root, OpenRoot(folder));
    RemoveAbandonedDownloads(root, std::span(&f, 1));
    // Without a list of local alternatives, DownloadFile either keeps a matching file already in
    // place or fetches it from the server.
    ZARVO_RETURN_IF_ERROR(DownloadFile(f, folder, root, nullptr));
    // The file as it stands now, judged on its handle in the folder it was
    // put in.
    ZARVO_ASSIGN_OR_RETURN(auto entry_folder, EntryFolder::Open(root, f, false));
    const platform::fs::Folder& at = entry_folder.Get();
    ZARVO_ASSIGN_OR_RETURN(auto file, at.OpenFile(f.file_name, platform::fs::kRead));
    ZARVO_ASSIGN_OR_RETURN(auto digest, HashOpenFile(file));
    (void)file.Close();
    if (digest.sha256 != f.sha256) {
      (void)at.Remove(f.file_name);
      return errors::Fail(WrongChecksum(f.sha256, digest.sha256));
    }
    return target;
  }();
  result = event.CheckError(std::move(result));
  event.CommitIfError();
  return result;
}

}  // namespace client
