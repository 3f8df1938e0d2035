// CopyContent: the kernel copies (copy_file_range), a buffer in the process
// only where it cannot, in slices, so that a snapshot waits for one slice at
// most.
#include "platform/filecopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/win32_error.h"

namespace platform::fs {

namespace {

constexpr std::size_t kSlice = std::size_t{64} << 20;
constexpr std::size_t kBuffer = std::size_t{1} << 20;

using sim::AccessMode;

}  // namespace

CopyOutcome CopyContent(File& from, File& to) {
  CopyOutcome out;
  auto fail = [&](bool reading, std::uint32_t code) {
    out.reading = reading;
    out.error = Win32PathError(reading ? "read" : "write", reading ? from.Name() : to.Name(), code);
    return out;
  };
  const int in = sim::Fd(from), dest = sim::Fd(to);
  if (in < 0) return fail(true, kErrorInvalidHandle);
  if (dest < 0) return fail(false, kErrorInvalidHandle);
  if (AccessMode(in) == O_WRONLY || sim::ControlOnly(in)) return fail(true, kErrorAccessDenied);
  if (AccessMode(dest) == O_RDONLY) return fail(false, kErrorAccessDenied);
  bool kernel = true;
  std::unique_ptr<std::byte[]> buffer;
  for (;;) {
    // One slice under the machine's write freeze, the snapshots sharing the
    // destination given their copy first.
    sim::snapshots::WriteHold hold(to.impl()->gate);
    sim::snapshots::Unshare(to.impl()->root, dest);
    std::size_t moved = 0;
    while (moved < kSlice) {
      if (kernel) {
        ssize_t n = ::copy_file_range(in, nullptr, dest, nullptr, kSlice - moved, 0);
        if (n > 0) {
          moved += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
          out.copied += static_cast<std::int64_t>(moved);
          // Which side failed: a full disk or quota is the writer's, the rest the reader's.
          const bool writing = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
          return fail(!writing, sim::Win32FromErrno(errno));
        }
        kernel = false;  // a pair the kernel cannot copy between: through a buffer
        buffer = std::make_unique_for_overwrite<std::byte[]>(kBuffer);
      }
      ssize_t n = ::read(in, buffer.get(), kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.copied += static_cast<std::int64_t>(moved);
        return fail(true, errno == EISDIR ? 1 : sim::Win32FromErrno(errno));
      }
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(dest, buffer.get() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          out.copied += static_cast<std::int64_t>(moved) + done;
          return fail(false, sim::Win32FromErrno(errno));
        }
        done += w;
      }
      moved += static_cast<std::size_t>(n);
    }
    out.copied += static_cast<std::int64_t>(moved);
    if (moved < kSlice) return out;  // the end of `from`
  }
}

}  // namespace platform::fs
