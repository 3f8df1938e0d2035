// Pieces shared by the simulation backend's file operations.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/folder.h"
#include "platform/fs.h"
#include "vss/snapshot_share.h"

namespace platform::fs {

// What a file handle holds here: the host descriptor, closed with the handle,
// the descriptor that carries its share mode's marks when that cannot
// (share.h), and what a change through it needs: the machine's write gate and
// whether the file lies in a snapshot (which nothing changes).
struct File::Impl {
  Impl(int fd, std::filesystem::path root, bool in_snapshot)
      : fd(fd), root(std::move(root)), gate(sim::snapshots::GateOf(this->root)), in_snapshot(in_snapshot) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  int fd = -1;
  int share_fd = -1;  // -1: the marks are on fd
  std::filesystem::path root;
  std::shared_ptr<sim::snapshots::Gate> gate;
  bool in_snapshot = false;
};

// What a folder handle holds here: a host descriptor of the folder itself
// (opened for listing, never through a link), closed with the handle, and
// what changes in it need, as for a File.
struct Folder::Impl {
  Impl(int fd, std::filesystem::path root, bool in_snapshot)
      : fd(fd), root(std::move(root)), gate(sim::snapshots::GateOf(this->root)), in_snapshot(in_snapshot) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  int fd = -1;
  std::filesystem::path root;
  std::shared_ptr<sim::snapshots::Gate> gate;
  bool in_snapshot = false;
};

}  // namespace platform::fs

namespace platform::sim {

// The host descriptor of an open file; -1 when it is closed.
[[nodiscard]] inline int Fd(const fs::File& file) { return file.impl() != nullptr ? file.impl()->fd : -1; }

// What a host symbolic link stands for: a folder target makes a junction, any
// other target (or a missing one) a symbolic link to a file. A link whose
// stored target ends in '/' was made as a junction and stays one while its
// target is missing.
enum class LinkKind { None, Junction, Symlink };
[[nodiscard]] LinkKind ClassifyLink(const std::filesystem::path& host);

// The FileInfo of a host entry described by `st` (from lstat when `link` is
// not kNone, else from stat), named `name`.
[[nodiscard]] fs::FileInfo MakeFileInfo(std::string name, const struct stat& st, LinkKind link);

// True when the host file's mode marks it read-only (no owner-write bit).
[[nodiscard]] inline bool IsReadOnly(const struct stat& st) {
  return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// The open mode of a host descriptor (O_RDONLY, O_WRONLY, O_RDWR), or -1.
[[nodiscard]] inline int AccessMode(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl < 0 ? -1 : (fl & O_ACCMODE);
}

// Whether the descriptor reaches no content (a handle opened for
// READ_CONTROL alone, Folder::OpenForSecurity: O_PATH).
[[nodiscard]] inline bool ControlOnly(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_PATH) != 0;
}

// A time as the host's file calls take it.
[[nodiscard]] inline timespec ToTimespec(fs::Time t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// The host permission bits of a file made read-only (every write bit
// cleared) or writable (the owner-write bit set); the other bits are kept.
[[nodiscard]] inline mode_t WithReadOnly(mode_t mode, bool read_only) {
  const mode_t perm = mode & 07777;
  return read_only ? (perm & ~mode_t{0222}) : (perm | S_IWUSR);
}

// Fails with ERROR_ACCESS_DENIED ("<op> <path>: Access is denied.") when the
// host path lies in a snapshot, which the layer never changes.
[[nodiscard]] errors::Status CheckNotInSnapshot(std::string_view op, std::string_view windows_path,
                                                const std::filesystem::path& root, const std::filesystem::path& host);

// Fails with ERROR_SHARING_VIOLATION when an open handle of the host file
// refuses to share `access` (fs::ShareFlag bits; a delete or rename asks for
// kShareDelete). Entries that cannot be opened pass.
[[nodiscard]] errors::Status CheckNotHeld(std::string_view op, std::string_view windows_path,
                                          const std::filesystem::path& host,
                                          std::uint32_t access = fs::kShareDelete);

}  // namespace platform::sim
