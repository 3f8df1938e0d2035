// Entries found by a name compared as Windows compares names, and the
// per-folder lock under which names are made.
#include "fs/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/wintext/wintext.h"

namespace platform::sim {
namespace {

namespace stdfs = std::filesystem;

// Folders share this many lock files; a name is made in a blink, so two
// folders that share one rarely wait for each other.
constexpr std::uint64_t kLockFiles = 64;

stdfs::path LockFile(const stdfs::path& root, const struct stat& folder) {
  std::uint64_t key = static_cast<std::uint64_t>(folder.st_ino) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(folder.st_dev);
  key ^= key >> 29;
  return root / "state" / "names" / std::to_string(key % kLockFiles);
}

int OpenLockFile(const stdfs::path& path) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == ENOENT) {
    ::mkdir(path.parent_path().c_str(), 0755);
    fd = ::open(path.c_str(), flags, 0600);
  }
  return fd;
}

}  // namespace

stdfs::path StoredEntry(const stdfs::path& folder, std::string_view name) {
  stdfs::path exact = folder / std::string(name);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return exact;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (wintext::EqualFold(entry, name)) return folder / e->d_name;
  }
  return exact;
}

NameLock::NameLock(NameLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NameLock& NameLock::operator=(NameLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NameLock::~NameLock() { Release(); }

void NameLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops its flock
  fd_ = -1;
}

NameLock NameLock::Take(const stdfs::path& root, const stdfs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return NameLock();
  int fd = OpenLockFile(LockFile(root, st));
  if (fd < 0) return NameLock();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return NameLock();
    }
  }
  return NameLock(fd);
}

NewName LockNewName(const stdfs::path& root, const stdfs::path& host) {
  const stdfs::path folder = host.parent_path();
  NewName out{NameLock::Take(root, folder), {}};
  out.host = StoredEntry(folder, host.filename().string());
  return out;
}

}  // namespace platform::sim
