// Reading the binary layout of a shortcut file. Every read goes through a
// bounded view: a length, offset or count that leads outside the file or
// outside the structure that holds it ends the parse with an error.
#include <cstring>
#include <optional>

#include "base/wintext/wintext.h"
#include "shelllink/lnk_format.h"

namespace platform::shelllink::lnk {
namespace {

using errors::Failf;

// A window on the file's bytes; reads outside it give nullopt.
class View {
 public:
  explicit View(std::string_view bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t Size() const { return bytes_.size(); }

  [[nodiscard]] std::optional<std::uint16_t> U16(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(Byte(at) | (Byte(at + 1) << 8));
  }

  [[nodiscard]] std::optional<std::uint32_t> U32(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
    return Byte(at) | (Byte(at + 1) << 8) | (Byte(at + 2) << 16) | (static_cast<std::uint32_t>(Byte(at + 3)) << 24);
  }

  // The `size` bytes from `at`, when they lie inside.
  [[nodiscard]] std::optional<View> Sub(std::size_t at, std::size_t size) const {
    if (at > bytes_.size() || bytes_.size() - at < size) return std::nullopt;
    return View(bytes_.substr(at, size));
  }

  // A string of one-byte characters ending in NUL, read as Windows-1252's
  // Latin-1 subset; nullopt when no NUL comes before the end.
  [[nodiscard]] std::optional<std::string> AnsiZ(std::size_t at) const {
    if (at >= bytes_.size()) return std::nullopt;
    const std::size_t end = bytes_.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    return Ansi(bytes_.substr(at, end - at));
  }

  // A UTF-16LE string ending in a NUL unit; nullopt when none comes before the end.
  [[nodiscard]] std::optional<std::string> Utf16Z(std::size_t at) const {
    std::u16string units;
    for (std::size_t p = at;; p += 2) {
      auto unit = U16(p);
      if (!unit) return std::nullopt;
      if (*unit == 0) return wintext::FromUtf16(units);
      units.push_back(static_cast<char16_t>(*unit));
    }
  }

  // `count` characters from `at`, UTF-16LE or one byte each.
  [[nodiscard]] std::optional<std::string> Counted(std::size_t at, std::size_t count, bool unicode) const {
    const std::size_t size = unicode ? count * 2 : count;
    auto sub = Sub(at, size);
    if (!sub) return std::nullopt;
    if (!unicode) return Ansi(sub->bytes_);
    std::u16string units(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(*sub->U16(2 * i));
    return wintext::FromUtf16(units);
  }

 private:
  [[nodiscard]] std::uint32_t Byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  static std::string Ansi(std::string_view text) {
    std::u16string units;
    for (char c : text) units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wintext::FromUtf16(units);
  }

  std::string_view bytes_;
};

// "a" and "b" with one '\' between them; either may be empty.
std::string JoinWithBackslash(std::string a, std::string_view b) {
  if (b.empty()) return a;
  if (!a.empty() && a.back() != '\\') a += '\\';
  a += b;
  return a;
}

// The share name of the network-link structure at `at` of the link information.
errors::Result<std::string> NetworkName(const View& info, std::uint32_t at) {
  auto size = info.U32(at);
  if (!size || *size < kNetworkLinkHeaderSize) return Failf("the network link at {} is cut short", at);
  auto link = info.Sub(at, *size);
  if (!link) return Failf("the network link runs past the end of the LinkInfo");
  const std::uint32_t name_offset = *link->U32(8);
  std::optional<std::string> name;
  if (name_offset > kNetworkLinkHeaderSize) {
    if (*size < kNetworkLinkHeaderSizeUnicode) return Failf("the network link is cut short");
    const std::uint32_t unicode_offset = *link->U32(kNetworkLinkHeaderSize);
    if (unicode_offset >= kNetworkLinkHeaderSizeUnicode) name = link->Utf16Z(unicode_offset);
  } else if (name_offset >= kNetworkLinkHeaderSize) {
    name = link->AnsiZ(name_offset);
  }
  if (!name) return Failf("the network name runs past the end of its structure");
  return *name;
}

// The target path recorded in the link-information block.
errors::Result<std::string> LinkInfoTarget(const View& info) {
  const std::uint32_t header_size = *info.U32(4);
  if (header_size < kLinkInfoHeaderSize || header_size > info.Size()) {
    return Failf("the LinkInfo header size {} does not fit its block of {} bytes", header_size, info.Size());
  }
  const std::uint32_t flags = *info.U32(8);
  const std::uint32_t volume_offset = *info.U32(12);
  const std::uint32_t base_offset = *info.U32(16);
  const std::uint32_t network_offset = *info.U32(20);
  const std::uint32_t suffix_offset = *info.U32(24);
  const bool unicode = header_size >= kLinkInfoHeaderSizeUnicode;

  // A string of the block: by its Unicode offset when the header has one and
  // it is set, else by its one-byte offset; an offset into the header is no string.
  auto string_at = [&](std::uint32_t offset, std::size_t unicode_field) -> std::optional<std::string> {
    if (unicode && *info.U32(unicode_field) != 0) {
      const std::uint32_t unicode_offset = *info.U32(unicode_field);
      if (unicode_offset < header_size) return std::nullopt;
      return info.Utf16Z(unicode_offset);
    }
    if (offset < header_size) return std::nullopt;
    return info.AnsiZ(offset);
  };

  std::optional<std::string> suffix = std::string();
  if (suffix_offset != 0 || (unicode && *info.U32(0x20) != 0)) suffix = string_at(suffix_offset, 0x20);
  if (!suffix) return Failf("the common path suffix lies outside the LinkInfo");

  if ((flags & kVolumeIdAndLocalBasePath) != 0) {
    auto volume_size = info.U32(volume_offset);
    if (!volume_size || *volume_size < kVolumeIdSize || !info.Sub(volume_offset, *volume_size)) {
      return Failf("the volume id runs past the end of the LinkInfo");
    }
    std::optional<std::string> base = string_at(base_offset, 0x1C);
    if (!base) return Failf("the local base path lies outside the LinkInfo");
    return JoinWithBackslash(std::move(*base), *suffix);
  }
  if ((flags & kCommonNetworkRelativeLinkAndPathSuffix) != 0) {
    ZARVO_ASSIGN_OR_RETURN(std::string share, NetworkName(info, network_offset));
    return JoinWithBackslash(std::move(share), *suffix);
  }
  return std::string();
}

}  // namespace

errors::Result<ShellLink> Parse(std::string_view bytes) {
  const View file(bytes);
  if (file.Size() < kHeaderSize) return Failf("{} bytes are too few for a shortcut header", file.Size());
  if (*file.U32(0) != kHeaderSize || std::memcmp(bytes.data() + 4, kLinkClsid.data(), kLinkClsid.size()) != 0) {
    return Failf("no shortcut header");
  }
  const std::uint32_t flags = *file.U32(kFlagsOffset);
  ShellLink link;
  link.icon_index = static_cast<std::int32_t>(*file.U32(kIconIndexOffset));
  std::size_t pos = kHeaderSize;

  if ((flags & kHasLinkTargetIdList) != 0) {
    auto list_size = file.U16(pos);
    if (!list_size) return Failf("the LinkTargetIDList is cut short");
    auto list = file.Sub(pos + 2, *list_size);
    if (!list) return Failf("the LinkTargetIDList runs past the end of the file");
    std::size_t at = 0;
    for (;;) {
      auto item_size = list->U16(at);
      if (!item_size) return Failf("the LinkTargetIDList has no terminal id");
      if (*item_size == 0) break;
      if (*item_size < 2 || !list->Sub(at, *item_size)) return Failf("an item id of the LinkTargetIDList does not fit");
      at += *item_size;
    }
    pos += 2 + *list_size;
  }

  if ((flags & kHasLinkInfo) != 0) {
    auto info_size = file.U32(pos);
    if (!info_size || *info_size < kLinkInfoHeaderSize) return Failf("the LinkInfo is cut short");
    auto info = file.Sub(pos, *info_size);
    if (!info) return Failf("the LinkInfo runs past the end of the file");
    ZARVO_ASSIGN_OR_RETURN(link.target, LinkInfoTarget(*info));
    pos += *info_size;
  }

  const bool unicode = (flags & kIsUnicode) != 0;
  for (const StringField& string : kStringFields) {
    if ((flags & string.flag) == 0) continue;
    auto count = file.U16(pos);
    if (!count) return Failf("the string data is cut short");
    auto text = file.Counted(pos + 2, *count, unicode);
    if (!text) return Failf("a string of {} characters runs past the end of the file", *count);
    link.*string.field = std::move(*text);
    pos += 2 + (unicode ? 2 * std::size_t{*count} : *count);
  }
  return link;
}

}  // namespace platform::shelllink::lnk
