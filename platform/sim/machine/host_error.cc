/*
 * Turns errno values from failed host calls into Win32 error codes and ready-made path errors.
 * HostPathError asks the two-argument Win32FromErrno for the code: ENOENT goes on to NotFoundCode,
 * which looks at the parent folder on the host, and other values go to the plain switch. The host
 * path serves only to pick the code; the error text is built from the Windows path.
 */
#include "machine/host_error.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/win32_error.h"

namespace platform::sim {

std::uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return kErrorSharingViolation;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EINVAL: return kErrorInvalidParameter;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EIO: return 1117;  // ERROR_IO_DEVICE
    case ENOTSUP: return kErrorNotSupported;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

std::uint32_t NotFoundCode(const std::filesystem::path& host) {
  struct stat st {};
  auto parent = host.parent_path();
  // With /m/a a folder, a missing /m/a/b.txt gives file not found; with /m/a missing or itself a
  // file, path not found. An empty parent skips the stat and gives path not found.
  if (!parent.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return kErrorFileNotFound;
  }
  return kErrorPathNotFound;
}

std::uint32_t Win32FromErrno(int err, const std::filesystem::path& host) {
  if (err == ENOENT) return NotFoundCode(host);
  return Win32FromErrno(err);
}

errors::Error HostPathError(std::string_view op, std::string_view windows_path, int err,
                            const std::filesystem::path& host) {
  return Win32PathError(op, windows_path, Win32FromErrno(err, host));
}

}  // namespace platform::sim
