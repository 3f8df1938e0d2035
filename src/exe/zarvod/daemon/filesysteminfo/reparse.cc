#include "exe/zarvod/daemon/filesysteminfo/reparse.h"

#include <cstdint>
#include <vector>

#include "pkg/path/internal/unicodetext.h"
#include "platform/fs.h"

namespace filesysteminfo {
namespace {

// REPARSE_DATA_BUFFER: ULONG ReparseTag; USHORT ReparseDataLength; USHORT
// Reserved; then SubstituteNameOffset, SubstituteNameLength,
// PrintNameOffset, PrintNameLength (USHORT each); a symbolic link has a ULONG
// Flags next; then the path buffer.
constexpr std::size_t kPrintNameOffsetAt = 12;
constexpr std::size_t kPrintNameLengthAt = 14;
constexpr std::size_t kMountPointPathBuffer = 16;
constexpr std::size_t kSymlinkPathBuffer = 20;

std::uint32_t ReadLE(const std::vector<std::byte>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// UTF-16LE to UTF-8, cut at the first NUL; an unpaired surrogate becomes U+FFFD.
std::string DecodeUtf16(const std::vector<std::byte>& b, std::size_t at, std::size_t length) {
  std::string out;
  const std::size_t end = at + length / 2 * 2;
  for (std::size_t i = at; i < end; i += 2) {
    std::uint32_t unit = ReadLE(b, i, 2);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < end) {
      const std::uint32_t low = ReadLE(b, i + 2, 2);
      if (low >= 0xDC00 && low < 0xE000) {
        pathtext::AppendUtf8(out, static_cast<std::int32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    pathtext::AppendUtf8(out, static_cast<std::int32_t>(unit));
  }
  return out;
}

}  // namespace

errors::Result<LinkInfo> ParseReparseData(std::span<const std::byte> data) {
  if (data.size() > kReparseBufferSize) return errors::Failf("invalid reparse data");
  std::vector<std::byte> buffer(kReparseBufferSize, std::byte{0});
  std::copy(data.begin(), data.end(), buffer.begin());

  const std::uint32_t tag = ReadLE(buffer, 0, 4);
  std::size_t path_buffer = 0;
  if (tag == platform::fs::kReparseTagMountPoint) {
    path_buffer = kMountPointPathBuffer;
  } else if (tag == platform::fs::kReparseTagSymlink) {
    path_buffer = kSymlinkPathBuffer;
  } else {
    return LinkInfo{};
  }
  const std::size_t offset = ReadLE(buffer, kPrintNameOffsetAt, 2);
  const std::size_t length = ReadLE(buffer, kPrintNameLengthAt, 2);
  if (path_buffer + offset + length > buffer.size()) return errors::Failf("invalid reparse data");
  return LinkInfo{.is_link = true, .target = DecodeUtf16(buffer, path_buffer + offset, length)};
}

}  // namespace filesysteminfo
