/*
 * Stores files under names derived from their SHA-256 and replaces single files in one step. One
 * copy loop reads a file in chunks and passes them through a hashing writer to a sink, either a
 * temporary file or one that discards the data. Both ways of storing follow the same order: write
 * the temporary file, close it, rename it. When a step before the rename fails, the destination is
 * unchanged and the temporary file's destructor removes what was written.
 */
#include "release-fixture/blob_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "release-fixture/tree.h"
#include "tavrilon/core/sha256.h"

namespace releasefixture {

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

constexpr std::size_t kChunk = 1 << 20;

std::string Reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes a file descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // A negative descriptor stands for a failed open and is left alone.
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Writes everything to a file descriptor.
class FdWriter final : public core::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  core::WriteResult Write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      // write may take only part of the data, so each turn continues where the last stopped: if 6
      // of 10 bytes are taken, the next call starts at offset 6 with 4 left. An interrupted call
      // is repeated.
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // The count returned with the error tells how much was written before it.
      if (n < 0) return {done, errors::Fail(errors::Error(Reason(errno)))};
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }

 private:
  int fd_;
};

// Streams `file` through a SHA-256 writer into `sink`; describes it.
errors::Result<core::FileRepr> CopyHashing(const stdfs::path& file, core::Writer& sink) {
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errors::Failf("read {}: {}", file.string(), Reason(errno));
  core::Sha256Writer sha = core::ShaWriter(sink);
  // One buffer of 1 MiB is reused for every read, so memory use does not grow with the file.
  std::string buffer(kChunk, '\0');
  std::int64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Failf("read {}: {}", file.string(), Reason(errno));
    if (n == 0) break;
    core::WriteResult written = sha.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!written.status) return errors::Fail(written.status.error());
    size += n;
  }
  // The third field is left empty, and the last is the bare file name without its folder.
  return core::FileRepr{sha.Sum(), size, "", file.filename().string()};
}

// A temporary file beside `target` (readable by all, as the server's files
// are), removed unless it was renamed.
class TempFile {
 public:
  // The file lies in the target's own folder, hence on the same file system, which rename needs.
  // mkstemp replaces the six X in place, so it works on a copy, and the final name is stored back
  // for the rename and the removal.
  explicit TempFile(const stdfs::path& target) : path_(target.string() + ".tmp-XXXXXX") {
    std::string name = path_.string();
    fd_ = ::mkstemp(name.data());
    path_ = name;
    // mkstemp creates the file for its owner only; fchmod then sets the exact mode, whatever the
    // umask.
    if (fd_ >= 0) {
      ::fchmod(fd_, 0644);
    } else {
      kept_ = true;  // nothing was made
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  // Closes the file; fails with the reason of a failed close.
  [[nodiscard]] errors::Status Close() {
    const int rc = ::close(fd_);
    // Cleared even when close failed, so that the destructor cannot close the same number again
    // after it may have been reused.
    fd_ = -1;
    if (rc != 0) return errors::Fail(errors::Error(Reason(errno)));
    return {};
  }
  // Renames the file to `target`, keeping it.
  [[nodiscard]] errors::Status RenameTo(const stdfs::path& target) {
    std::error_code ec;
    // An existing target is replaced in one step. Only a successful rename sets `kept_`; otherwise
    // the destructor still removes the temporary file.
    stdfs::rename(path_, target, ec);
    if (ec) return errors::Fail(errors::Error(ec.message()));
    kept_ = true;
    return {};
  }

 private:
  stdfs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

errors::Status MakeParent(const stdfs::path& path) {
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  if (ec) return errors::Fail(errors::Error(ec.message()));
  return {};
}

}  // namespace

// Gives the same description as StoreFile would, without storing anything.
errors::Result<core::FileRepr> HashFile(const stdfs::path& file) {
  core::DiscardWriter discard;
  return CopyHashing(file, discard);
}

errors::Result<core::FileRepr> StoreFile(const stdfs::path& tree, const stdfs::path& file) {
  // The hash is known only after the copy: copy into a temporary blob first.
  const stdfs::path staging = tree / "download" / "data" / "incoming";
  if (auto made = MakeParent(staging); !made) return errors::Fail(made.error().Wrap("store " + staging.string()));
  // The random suffix gives each run a staging file of its own, so parallel runs do not write into
  // one another's.
  TempFile temp(staging);
  if (temp.fd() < 0) return errors::Failf("store {}: {}", staging.string(), Reason(errno));
  FdWriter writer(temp.fd());
  auto repr = CopyHashing(file, writer);
  if (!repr) return repr;

  // rename creates no folders, and only download/data was made above, so the blob's folder must
  // already exist.
  const stdfs::path blob = tree / BlobPath(repr->sha256);
  // Closing first lets a write error reported by close stop the blob from appearing under its
  // final name.
  if (auto closed = temp.Close(); !closed) return errors::Fail(closed.error().Wrap("store " + blob.string()));
  std::error_code ec;
  // An error from this check counts as "not there", so the rename is tried and reports its own
  // reason.
  if (stdfs::exists(blob, ec)) return repr;  // stored by an earlier publish; the temporary file goes
  if (auto renamed = temp.RenameTo(blob); !renamed) {
    return errors::Fail(renamed.error().Wrap("store " + blob.string()));
  }
  return repr;
}

// Readers of `path` see the old content or all of the new, never a part, because the file is
// filled under its temporary name. Missing parent folders are created first, since the temporary
// file lives there too.
errors::Status WriteFileAtomic(const stdfs::path& path, std::string_view content) {
  if (auto made = MakeParent(path); !made) return errors::Fail(made.error().Wrap("write " + path.string()));
  TempFile temp(path);
  if (temp.fd() < 0) return errors::Failf("write {}: {}", path.string(), Reason(errno));
  FdWriter writer(temp.fd());
  core::WriteResult written = writer.Write(std::as_bytes(std::span(content.data(), content.size())));
  if (!written.status) return errors::Fail(written.status.error().Wrap("write " + path.string()));
  if (auto closed = temp.Close(); !closed) return errors::Fail(closed.error().Wrap("write " + path.string()));
  if (auto renamed = temp.RenameTo(path); !renamed) return errors::Fail(renamed.error().Wrap("write " + path.string()));
  return {};
}

}  // namespace releasefixture
