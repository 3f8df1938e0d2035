// Share modes of open files, marked with OFD read locks (share.h).
#include "fs/share.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "fs/fs_internal.h"

namespace platform::sim {
namespace {

namespace stdfs = std::filesystem;

// The accesses in the order of their bits (kShareRead, kShareWrite,
// kShareDelete).
constexpr int kAccesses = 3;

// The marks' bytes: far above any content a file can have.
constexpr off_t kFirstMark = std::numeric_limits<off_t>::max() - 2 * kAccesses;
constexpr off_t HasByte(int i) { return kFirstMark + i; }
constexpr off_t RefusesByte(int i) { return kFirstMark + kAccesses + i; }

constexpr std::uint32_t Bit(int i) { return std::uint32_t{1} << i; }

// How many gates the machine's opens share.
constexpr std::size_t kGates = 64;

struct flock Byte(short type, off_t byte) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return fl;
}

// Whether another open file description holds a lock on `byte`.
bool Marked(int fd, off_t byte) {
  struct flock fl = Byte(F_WRLCK, byte);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool Mark(int fd, off_t byte) {
  struct flock fl = Byte(F_RDLCK, byte);
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether another handle refuses `access` or has an access `share` refuses.
bool Conflicts(int fd, std::uint32_t access, std::uint32_t share) {
  for (int i = 0; i < kAccesses; ++i) {
    if ((access & Bit(i)) != 0 && Marked(fd, RefusesByte(i))) return true;
    if ((share & Bit(i)) == 0 && Marked(fd, HasByte(i))) return true;
  }
  return false;
}

// The machine's gate for one file, held while it lives: opens of that file
// check and mark one at a time. Without a gate file (a state folder that
// cannot be written) the open goes on ungated.
class Gate {
 public:
  Gate(const stdfs::path& root, const struct stat& st) {
    const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::size_t n = std::hash<std::string>{}(id) % kGates;
    const stdfs::path folder = root / "state" / "shares";
    const std::string file = (folder / std::to_string(n)).string();
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 && errno == ENOENT) {
      std::error_code ec;
      stdfs::create_directories(folder, ec);
      fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) break;
    }
  }
  ~Gate() {
    if (fd_ >= 0) ::close(fd_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::uint32_t AccessOf(std::uint32_t flags) {
  const bool writing = (flags & (fs::kWrite | fs::kAppend | fs::kTruncate)) != 0;
  const bool reading = (flags & fs::kRead) != 0 || !writing;
  std::uint32_t access = 0;
  if (reading) access |= fs::kShareRead;
  if (writing) access |= fs::kShareWrite;
  return access;
}

bool TakeShare(fs::File::Impl& impl, std::uint32_t access, std::uint32_t share) {
  if (impl.in_snapshot || impl.fd < 0 || ControlOnly(impl.fd)) return true;
  // Read locks need a descriptor open for reading: a writer's own file is
  // opened again for reading, through its descriptor (the very file).
  int fd = impl.fd;
  if (AccessMode(fd) == O_WRONLY) {
    if (impl.share_fd < 0) {
      const std::string self = "/proc/self/fd/" + std::to_string(impl.fd);
      impl.share_fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (impl.share_fd < 0) return false;
    fd = impl.share_fd;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  Gate gate(impl.root, st);
  if (Conflicts(fd, access, share)) return false;
  for (int i = 0; i < kAccesses; ++i) {
    if ((access & Bit(i)) != 0 && !Mark(fd, HasByte(i))) return false;
    if ((share & Bit(i)) == 0 && !Mark(fd, RefusesByte(i))) return false;
  }
  return true;
}

bool SharedWith(const stdfs::path& host, std::uint32_t access) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return true;
  const bool refused = Conflicts(fd, access, fs::kShareAll);
  ::close(fd);
  return !refused;
}

bool OthersRefuse(const fs::File::Impl& impl, std::uint32_t access) {
  const int fd = impl.share_fd >= 0 ? impl.share_fd : impl.fd;
  if (impl.in_snapshot || fd < 0 || ControlOnly(fd)) return false;
  return Conflicts(fd, access, fs::kShareAll);
}

}  // namespace platform::sim
