// Writing shortcut files in the shell's binary format (simulation control).
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "shelllink/lnk_format.h"
#include "simcontrol/shelllink.h"

namespace platform::shelllink {
namespace {

using errors::Failf;

// Appends the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped without
// notice, so a caller must check the range first, as EncodeShortcut does for string lengths.
void PutU16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// Overwrites four bytes in place, for sizes and offsets that are known only once later parts have
// been appended. The four bytes must already exist: near the end, replace would lengthen the
// string, and past the end it throws.
void SetU32(std::string& out, std::size_t at, std::uint32_t value) {
  std::string bytes;
  PutU32(bytes, value);
  out.replace(at, 4, bytes);
}

// The text as one-byte characters ending in NUL: ASCII kept, the rest '?',
// as a conversion to a code page without those characters gives.
std::string AnsiZ(std::string_view text) {
  std::string out;
  for (char16_t unit : wintext::ToUtf16(text)) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // the second half of a pair: one '?' per character
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  // The NUL becomes part of the string, so size() counts it and the offsets taken afterwards stay
  // right.
  out += '\0';
  return out;
}

std::string Utf16Z(std::string_view text) {
  std::string out;
  for (char16_t unit : wintext::ToUtf16(text)) PutU16(out, unit);
  PutU16(out, 0);
  return out;
}

bool IsDrivePath(std::string_view path) {
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // The length test comes before the indexing. "C:Zarvo.exe" is refused because its third
  // character is no backslash, which makes it relative to the drive's current directory.
  return letter && path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

// "\\server\share" and the rest after it, for a share path; nullopt otherwise.
std::optional<std::pair<std::string, std::string>> SplitSharePath(std::string_view path) {
  if (!path.starts_with("\\\\")) return std::nullopt;
  // The search starts behind the two leading backslashes. For "\\server\share\apps\x.exe"
  // server_end is 8 and share_end 14, which gives "\\server\share" and "apps\x.exe". Finding the
  // separator at 2 means that the server name is empty.
  const auto server_end = path.find('\\', 2);
  if (server_end == std::string_view::npos || server_end == 2) return std::nullopt;
  auto share_end = path.find('\\', server_end + 1);
  if (share_end == std::string_view::npos) share_end = path.size();
  // Catches an empty share name: in "\\server\" no further backslash follows, so share_end is the
  // length 9, which equals server_end + 1.
  if (share_end == server_end + 1) return std::nullopt;
  const std::string_view rest = share_end < path.size() ? path.substr(share_end + 1) : std::string_view();
  return std::pair{std::string(path.substr(0, share_end)), std::string(rest)};
}

// The link-information block for a target.
errors::Result<std::string> LinkInfo(std::string_view target) {
  // Offsets in this block count from its own start, so info.size() just before an append is the
  // offset of what is appended. Fields that are not set stay zero.
  std::string info(lnk::kLinkInfoHeaderSizeUnicode, '\0');
  SetU32(info, 4, lnk::kLinkInfoHeaderSizeUnicode);
  if (IsDrivePath(target)) {
    SetU32(info, 8, lnk::kVolumeIdAndLocalBasePath);
    SetU32(info, 12, static_cast<std::uint32_t>(info.size()));
    // 0x11 bytes: the four 32-bit fields and the single NUL of the empty label.
    PutU32(info, lnk::kVolumeIdSize + 1);
    PutU32(info, lnk::kDriveFixed);
    PutU32(info, 0);  // serial number
    // The label's offset, counted from the start of the volume id and not of the block.
    PutU32(info, lnk::kVolumeIdSize);
    info += '\0';  // empty volume label
    SetU32(info, 16, static_cast<std::uint32_t>(info.size()));
    info += AnsiZ(target);
    SetU32(info, 24, static_cast<std::uint32_t>(info.size()));
    // The base path holds the whole target, so the suffix is empty. It is still written as a
    // terminated string, because the reader follows any suffix offset that is not zero.
    info += AnsiZ("");
    SetU32(info, 0x1C, static_cast<std::uint32_t>(info.size()));
    info += Utf16Z(target);
    SetU32(info, 0x20, static_cast<std::uint32_t>(info.size()));
    info += Utf16Z("");
  } else if (auto share = SplitSharePath(target)) {
    SetU32(info, 8, lnk::kCommonNetworkRelativeLinkAndPathSuffix);
    const std::size_t link_at = info.size();
    SetU32(info, 20, static_cast<std::uint32_t>(link_at));
    // Built in a string of its own because offsets inside the network link count from the link's
    // start, not from the block's.
    std::string link;
    PutU32(link, 0);  // size, set below
    PutU32(link, lnk::kValidNetType);
    // The one-byte name follows the 0x1C header bytes. A name offset above 0x14 also tells the
    // reader that the Unicode offsets are present.
    PutU32(link, lnk::kNetworkLinkHeaderSizeUnicode);
    PutU32(link, 0);  // no device name
    PutU32(link, lnk::kWnncNetLanman);
    PutU32(link, 0);  // Unicode name offset, set below
    PutU32(link, 0);  // no Unicode device name
    link += AnsiZ(share->first);
    SetU32(link, lnk::kNetworkLinkHeaderSize, static_cast<std::uint32_t>(link.size()));
    link += Utf16Z(share->first);
    SetU32(link, 0, static_cast<std::uint32_t>(link.size()));
    info += link;
    SetU32(info, 24, static_cast<std::uint32_t>(info.size()));
    info += AnsiZ(share->second);
    SetU32(info, 0x20, static_cast<std::uint32_t>(info.size()));
    info += Utf16Z(share->second);
  } else {
    return Failf("shortcut target {} is not a full drive or share path", target);
  }
  // Set last, since the size covers everything appended above. Parse uses it to find the string
  // data behind the block.
  SetU32(info, 0, static_cast<std::uint32_t>(info.size()));
  return info;
}

}  // namespace

errors::Result<std::string> EncodeShortcut(const ShortcutSpec& spec) {
  ShellLink strings;
  strings.description = spec.description;
  strings.working_directory = spec.working_directory;
  strings.arguments = spec.arguments;
  strings.icon_location = spec.icon_location;

  std::uint32_t flags = lnk::kHasLinkInfo | lnk::kIsUnicode;
  std::string string_data;
  // The reader walks the same table, so the order of the strings and their flags agree on both
  // sides. An empty string is left out with its flag clear and reads back as empty. The relative
  // path is not filled in above, so its flag stays clear.
  for (const lnk::StringField& field : lnk::kStringFields) {
    const std::string& text = strings.*field.field;
    if (text.empty()) continue;
    const std::u16string units = wintext::ToUtf16(text);
    // The count field has 16 bits and counts UTF-16 units, so a character stored as a surrogate
    // pair takes two of the 65535.
    if (units.size() > 0xFFFF) return Failf("shortcut string too long");
    flags |= field.flag;
    PutU16(string_data, static_cast<std::uint32_t>(units.size()));
    for (char16_t unit : units) PutU16(string_data, unit);
  }
  ZARVO_ASSIGN_OR_RETURN(std::string info, LinkInfo(spec.target));

  std::string out;
  PutU32(out, lnk::kHeaderSize);
  out.append(reinterpret_cast<const char*>(lnk::kLinkClsid.data()), lnk::kLinkClsid.size());
  // Zeroes the rest of the header from byte 20 on. It must come before the SetU32 calls, which
  // need those bytes to exist.
  out.resize(lnk::kHeaderSize, '\0');
  SetU32(out, lnk::kFlagsOffset, flags);
  SetU32(out, lnk::kAttributesOffset, fs::kAttributeArchive);
  // The cast keeps the bits of a negative index: -3 is stored as 0xFFFFFFFD, and Parse casts it
  // back to -3.
  SetU32(out, lnk::kIconIndexOffset, static_cast<std::uint32_t>(spec.icon_index));
  SetU32(out, lnk::kShowCommandOffset, 1);  // SW_SHOWNORMAL
  out += info;
  out += string_data;
  PutU32(out, 0);  // the terminal extra-data block
  return out;
}

errors::Status WriteShortcut(std::string_view lnk_path, const ShortcutSpec& spec) {
  // Encoding comes before opening, so a refused spec returns before the truncating open can touch
  // an existing file.
  ZARVO_ASSIGN_OR_RETURN(std::string bytes, EncodeShortcut(spec));
  ZARVO_ASSIGN_OR_RETURN(fs::File file, fs::OpenFile(lnk_path, fs::kWrite | fs::kCreate | fs::kTruncate));
  ZARVO_RETURN_IF_ERROR(file.Write(bytes));
  return file.Close();
}

}  // namespace platform::shelllink
