// The updater's client of the release server: fetches the build and
// bootstrapper manifests of a brand and channel, downloads a build's files into
// the Data folder (reusing identical files that older builds already hold, at
// most six downloads at a time), downloads the bootstrapper, and verifies and
// repairs a build folder against its manifest.
//
// Nothing from the server is trusted: every file entry of a manifest passes
// tavrilon::core::CheckFileRepr before it becomes a URL or a path, and every
// target must lie below its root. A file is streamed to a temporary file
// beside its target while it is hashed, and renamed into place only when its
// size and SHA-256 match the manifest; local copies are hashed the same way.
//
// The operations are timed as remote events (sent only when they fail); file
// downloads leave breadcrumbs for the crash reporter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/channel.h"

namespace httputil {
class Client;
}
namespace platform::fs {
class Folder;
}

namespace client {

struct LocalFileList;  // candidates for local copies (internal.h)

// The largest manifest body the client reads (64 MiB); a larger answer is
// refused with "Manifest larger than 67108864 bytes; for url: <url>".
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;

// "FileHasIncorrectChecksum": a file's content does not match its manifest
// entry. Wrapped as "FileHasIncorrectChecksum: expected:<sha> actual:<sha>";
// callers test for it with errors::Error::Is.
extern const errors::Error kErrWrongChecksum;

// Receives the progress of DownloadBuild, always on the thread that called it.
class Progress {
 public:
  virtual ~Progress() = default;
  // A file of `bytes` bytes has just been completed (downloaded, copied or
  // found present). (The operation the interface is named after; C++ does not
  // let a method share its class's name.)
  virtual void OnProgress(std::int64_t bytes) = 0;
  // The total number of bytes of the download.
  virtual void SetMax(std::int64_t bytes) = 0;
};

// What VerifyApplication found: every file that failed (missing, unreadable or
// wrong), those of them whose checksum was wrong, and the first error.
struct Verification {
  std::vector<tavrilon::core::FileRepr> missing;
  std::vector<tavrilon::core::FileRepr> corrupt;
  errors::Status err;
};

class TavrilonClient {
 public:
  // Copies the five values: the server's base address (no trailing '/'), the
  // HTTP client (shared by every request, also concurrently), the event
  // template, the User-Agent text, and the file name of the desktop
  // application's executable (the brand's WindowsExecutableName), which every
  // application build holds in its root.
  static TavrilonClient New(std::string addr, std::shared_ptr<httputil::Client> http_client,
                            remotestats::Stats stats, std::string user_agent, std::string app_executable);

  // The build the channel publishes ("<addr>/list/winbuilds/<brand key>/<channel>").
  // Logs "Getting application metadata: <url>". Fails with the transport error
  // unchanged; "Invalid response from server: <status>; for url: <url>" for a
  // status other than 200; "Manifest larger than <kMaxManifestBytes> bytes;
  // for url: <url>"; the JSON reader's error; or, for a build the checks of
  // tavrilon::core::CheckBuildFiles refuse (an entry that names no file below
  // a build root or that Windows would write under another name, a malformed
  // hash, a Size out of range, no file, two entries for one file, no
  // application executable), the check's error wrapped "manifest".
  [[nodiscard]] errors::Result<tavrilon::core::BuildRepr> GetApplicationMetadata(
      const tavrilon::core::Channel& channel) const;

  // The bootstrapper the channel publishes ("<addr>/list/bootstrappers/...");
  // fails as GetApplicationMetadata (without the log line), its entries
  // checked one by one (tavrilon::core::CheckFiles).
  [[nodiscard]] errors::Result<tavrilon::core::BootstrapperRepr> GetBootstrapperMetadata(
      const tavrilon::core::Channel& channel) const;

  // Downloads every file of `build` into <datadir>\<version> (created when
  // missing), copying files with the same SHA-256 from older builds listed by
  // the manifests in datadir, keeping files already present with the right
  // content. SetMax gets the build's total size first; Progress one call per
  // completed file. A failed file does not stop the others. Returns the version
  // folder, and with it the first failure received. Nothing is created when
  // the build is refused as GetApplicationMetadata refuses it ("manifest:
  // <cause>") or when its total Size exceeds the free space of datadir's
  // volume ("not enough free space: the build needs <n> bytes, <m> are free
  // at <datadir>"; a failed query of the free space is returned as it is).
  // A file whose body is longer or shorter than its Size fails with
  // "FileHasIncorrectSize: expected:<Size> actual:<n>" ("actual:at least
  // <n>" for a longer body, which is not read further).
  // Nothing is written when the version folder is a junction or a symbolic
  // link ("<folder> is a link or junction: refused", ERROR_ACCESS_DENIED), nor
  // when a folder above it is one (ERROR_REPARSE_POINT_ENCOUNTERED); the
  // version folder is opened once by handle and every file is created,
  // renamed and deleted relative to it or to folders reached from it by
  // handle, so a link below it (ERROR_REPARSE_POINT_ENCOUNTERED for a folder
  // on a file's way) is never written through, deleted through or entered,
  // even when swapped in meanwhile. Temporary files that ended processes left
  // in the folders receiving files are deleted first. The same holds for DownloadBootstrapper's folder
  // and RepairApplication's root.
  struct Downloaded {
    localpath::LPath folder;
    errors::Status err;
  };
  [[nodiscard]] Downloaded DownloadBuild(const tavrilon::core::BuildRepr& build, const localpath::LPath& datadir,
                                         Progress& progress) const;

  // Downloads the bootstrapper's first file into `folder` and returns its path.
  // Fails with "no files in bootstrapper manifest", the manifest check's error
  // ("manifest: ..."), the download's error, or ErrWrongChecksum (the file is
  // deleted) when the file at the target does not hash to the entry.
  [[nodiscard]] errors::Result<localpath::LPath> DownloadBootstrapper(
      const tavrilon::core::BootstrapperRepr& bootstrapper, const localpath::LPath& folder) const;

  // Hashes every file of `build` below `root`, several at once. A file that
  // fails goes into `missing`; one whose hash is wrong into `corrupt` as well
  // (both in the build's order); `err` is the first failure in that order
  // (both lists empty and no error when every file matches).
  // A refused manifest makes every file missing, with the check's error.
  [[nodiscard]] Verification VerifyApplication(const tavrilon::core::BuildRepr& build,
                                               const localpath::LPath& root) const;

  // Deletes the corrupt files below `root` (a failure is logged), then
  // downloads the missing files twice over (the second pass keeps what the
  // first fetched); each file is tried again once after the retry delay. Fails
  // with the second pass's first error, or the manifest check's error.
  [[nodiscard]] errors::Status RepairApplication(const std::vector<tavrilon::core::FileRepr>& corrupt,
                                                 const std::vector<tavrilon::core::FileRepr>& missing,
                                                 const localpath::LPath& root) const;

  [[nodiscard]] const std::string& Addr() const { return addr_; }
  [[nodiscard]] const std::string& UserAgent() const { return user_agent_; }
  [[nodiscard]] const std::string& AppExecutable() const { return app_executable_; }
  // How long RepairApplication waits before trying a failed file again (10 s;
  // tests shorten it).
  void SetRetryDelay(std::chrono::milliseconds delay) { retry_delay_ = delay; }

 private:
  TavrilonClient(std::string addr, std::shared_ptr<httputil::Client> http_client, remotestats::Stats stats,
                 std::string user_agent, std::string app_executable);

  // Brings one file to <root>\<Path>\<FileName> (download_file.cc).
  // `root` is the folder `root_path` opened by handle; every folder below it
  // is reached from it by handle.
  [[nodiscard]] errors::Status DownloadFile(const tavrilon::core::FileRepr& f, const localpath::LPath& root_path,
                                            const platform::fs::Folder& root,
                                            const LocalFileList* alternatives) const;
  // Downloads each file again, retrying once after the delay (repair.cc).
  [[nodiscard]] errors::Status ReDownload(const std::vector<tavrilon::core::FileRepr>& missing,
                                          const localpath::LPath& root_path, const platform::fs::Folder& root) const;
  // GET of a manifest URL whose body is kept (client.cc).
  [[nodiscard]] errors::Result<std::string> GetManifest(const std::string& url) const;

  std::string addr_;
  std::shared_ptr<httputil::Client> http_client_;
  remotestats::Stats stats_;
  std::string user_agent_;
  std::string app_executable_;
  std::chrono::milliseconds retry_delay_{10000};
};

}  // namespace client
