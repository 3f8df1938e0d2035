// Errors, name comparison and state-file helpers of the process, service and
// security sources.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32_error.h"
#include "process_internal.h"

namespace platform::process::internal {
namespace {

// Windows' texts for the codes these sources give.
const char* KnownMessage(std::uint32_t code) {
  switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 31: return "A device attached to the system is not functioning.";
    case 87: return "The parameter is incorrect.";
    case 120: return "This function is not supported on this system.";
    case 183: return "Cannot create a file when that file already exists.";
    case 193: return "%1 is not a valid Win32 application.";
    case 258: return "The wait operation timed out.";
    case 267: return "The directory name is invalid.";
    case 1052: return "The requested control is not valid for this service.";
    case 1053: return "The service did not respond to the start or control request in a timely fashion.";
    case 1056: return "An instance of the service is already running.";
    case 1060: return "The specified service does not exist as an installed service.";
    case 1061: return "The service cannot accept control messages at this time.";
    case 1062: return "The service has not been started.";
    case 1063: return "The service process could not connect to the service controller.";
    case 1066: return "The service has returned a service-specific error code.";
    case 1067: return "The process terminated unexpectedly.";
    case 1073: return "The specified service already exists.";
    case 1168: return "Element not found.";
    case 1314: return "A required privilege is not held by the client.";
    case 1332: return "No mapping between account names and security IDs was done.";
    case 1338: return "The security descriptor structure is invalid.";
    default: return nullptr;
  }
}

}  // namespace

// Codes in the table read the same on every host; nullptr sends the others to SystemMessage. So 5
// gives "Access is denied.", while 1, not in the table, takes the fallback.
errors::Error Win32(std::uint32_t code) {
  const char* known = KnownMessage(code);
  return errors::Error::WithCode(code, known != nullptr ? std::string(known) : SystemMessage(code));
}

errors::Error Win32(std::uint32_t code, std::string_view context) {
  return Win32(code).Wrap(context);
}

// Folds only ASCII letters, whatever the locale: 'k' is 107 - 97 + 65 = 75, 'K'. Bytes from 0x80
// up must match exactly, so é and É in UTF-8 differ. The length test comes first because the loop
// indexes b by a's size.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Folds as EqualFold does, so two strings give the same result here exactly when EqualFold holds;
// change both together.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

errors::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto tmp = path;
  // A sibling in the target's directory, because rename cannot cross file systems. The process id
  // keeps processes apart: with pid 412, state.json is written as state.json.412.tmp.
  tmp += fmt::format(".{}.tmp", getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Pushes the buffered bytes out before the check, so that a full disk shows up here and not
    // after the rename has replaced the old file.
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

// Nullopt means the file could not be opened. An empty file gives an empty string: inserting
// nothing sets only the fail bit of the stream, which str() ignores.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Waits until the exclusive lock is held; a failure leaves fd_ at -1, without a lock. The lock
// belongs to this open of the file, so a second FileLock on the same path blocks even within one
// process.
FileLock::FileLock(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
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
  // Closing the descriptor gives up the lock. The file stays, since a waiter and a newcomer could
  // otherwise lock two different files.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::process::internal
