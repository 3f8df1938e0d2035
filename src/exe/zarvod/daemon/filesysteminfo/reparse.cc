#include "exe/zarvod/daemon/filesysteminfo/reparse.h"

#include <cstdint>
#include <vector>

#include "base/wintext/wintext.h"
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
  std::u16string units;
  for (std::size_t i = at; i + 1 < at + length; i += 2) {
    const auto unit = static_cast<char16_t>(ReadLE(b, i, 2));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return wintext::FromUtf16(units);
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
