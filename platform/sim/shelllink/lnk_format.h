// The binary layout of shortcut (.lnk) files, shared by the shell-link reader
// and the shortcut writer of the simulation control: the fixed header, the
// link flags, the link-information block and the string data that follows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/shelllink.h"

namespace platform::shelllink::lnk {

inline constexpr std::uint32_t kHeaderSize = 0x4C;
// The shell-link class identifier 00021401-0000-0000-C000-000000000046 as stored.
inline constexpr std::array<unsigned char, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Header offsets.
inline constexpr std::size_t kFlagsOffset = 0x14;
inline constexpr std::size_t kAttributesOffset = 0x18;
inline constexpr std::size_t kIconIndexOffset = 0x38;
inline constexpr std::size_t kShowCommandOffset = 0x3C;

// Link flags.
inline constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
inline constexpr std::uint32_t kHasLinkInfo = 0x2;
inline constexpr std::uint32_t kHasName = 0x4;
inline constexpr std::uint32_t kHasRelativePath = 0x8;
inline constexpr std::uint32_t kHasWorkingDir = 0x10;
inline constexpr std::uint32_t kHasArguments = 0x20;
inline constexpr std::uint32_t kHasIconLocation = 0x40;
inline constexpr std::uint32_t kIsUnicode = 0x80;

// Link-information block.
inline constexpr std::uint32_t kLinkInfoHeaderSize = 0x1C;         // without the Unicode offsets
inline constexpr std::uint32_t kLinkInfoHeaderSizeUnicode = 0x24;  // with them
inline constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
inline constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
inline constexpr std::uint32_t kVolumeIdSize = 0x10;               // without the label
inline constexpr std::uint32_t kNetworkLinkHeaderSize = 0x14;      // without the Unicode offsets
inline constexpr std::uint32_t kNetworkLinkHeaderSizeUnicode = 0x1C;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kValidNetType = 0x2;
inline constexpr std::uint32_t kWnncNetLanman = 0x00020000;

// The string-data fields in their order in the file, each with its flag.
struct StringField {
  std::uint32_t flag;
  std::string ShellLink::*field;
};
inline constexpr std::array<StringField, 5> kStringFields = {{
    {kHasName, &ShellLink::description},
    {kHasRelativePath, &ShellLink::relative_path},
    {kHasWorkingDir, &ShellLink::working_directory},
    {kHasArguments, &ShellLink::arguments},
    {kHasIconLocation, &ShellLink::icon_location},
}};

// The shortcut held in `bytes`. Fails with a short account of the first
// length, offset or count that does not hold ("LinkInfo runs past the end of
// the file"); never reads outside `bytes`.
[[nodiscard]] errors::Result<ShellLink> Parse(std::string_view bytes);

}  // namespace platform::shelllink::lnk
