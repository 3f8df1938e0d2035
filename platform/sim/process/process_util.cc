// Errors and state-file helpers of the process, service and
// security sources.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32_error.h"
#include "process/process_internal.h"

namespace platform::process::internal {

// Builds errors from Win32 codes and reads, replaces and locks files on the host. A replacement is
// written in full to a temporary file beside the target and then renamed over it, so whoever opens
// the path finds the old content or the new, not a part. Reading and writing take no lock, so a
// read-change-write sequence needs a FileLock held around all of it.
errors::Error Win32(std::uint32_t code) { return Win32Error(code); }

errors::Error Win32(std::uint32_t code, std::string_view context) {
  return Win32(code).Wrap(context);
}

errors::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto tmp = path;
  // Same folder as the target, because a rename is atomic only within one filesystem. With process
  // id 412, state.json is written as state.json.412.tmp, so two processes don't share a temporary
  // file.
  tmp += fmt::format(".{}.tmp", getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Short content may still sit in the stream's buffer; without the flush a full disk would show
    // only in the destructor, after the check.
    out.flush();
    if (!out) return errors::Failf("write {}: {}", tmp.string(), std::strerror(errno));
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return errors::Failf("rename {}: {}", path.string(), ec.message());
  }
  return {};
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // An empty file gives an empty string; nullopt is kept for a file that can't be opened.
  content << in.rdbuf();
  return content.str();
}

FileLock::FileLock(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // O_CLOEXEC keeps a program started under the lock from inheriting the descriptor and holding
  // the lock after this object is gone.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::process::internal
