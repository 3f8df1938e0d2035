// Decoding of REPARSE_DATA_BUFFER bytes, as FSCTL_GET_REPARSE_POINT fills a
// zero-filled buffer of kReparseBufferSize bytes.
#pragma once

#include <cstddef>
#include <span>

#include "exe/zarvod/daemon/filesysteminfo/filesysteminfo.h"

namespace filesysteminfo {

inline constexpr std::size_t kReparseBufferSize = 16384;

// Junction (IO_REPARSE_TAG_MOUNT_POINT) and symbolic link
// (IO_REPARSE_TAG_SYMLINK, with its 32-bit flags word before the path
// buffer): is_link with the print name (UTF-16LE, PrintNameLength bytes at
// PrintNameOffset within the path buffer, cut at its first NUL). Any other
// tag: not a link. Data longer than the buffer, or a print name outside it,
// fails with "invalid reparse data".
[[nodiscard]] errors::Result<LinkInfo> ParseReparseData(std::span<const std::byte> data);

}  // namespace filesysteminfo
