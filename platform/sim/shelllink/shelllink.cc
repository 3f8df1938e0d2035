// The shell-link reader: the shortcut file read through the file layer, then
// parsed by the bounded reader of lnk_parse.cc.
#include "platform/shelllink.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/win32_error.h"
#include "shelllink/lnk_format.h"

namespace platform::shelllink {
namespace {

errors::Error InvalidData(std::string_view path, std::string_view what) {
  return errors::Error::WithCode(kErrorInvalidData,
                                 fmt::format("load {}: {} ({})", path, SystemMessage(kErrorInvalidData), what));
}

}  // namespace

errors::Result<ShellLink> Load(std::string_view lnk_path) {
  ZARVO_ASSIGN_OR_RETURN(fs::File file, fs::OpenFile(lnk_path, fs::kRead));
  std::string bytes;
  std::array<std::byte, 16384> buffer{};
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(std::size_t got, file.Read(buffer));
    if (got == 0) break;
    if (bytes.size() + got > kMaxShortcutSize) {
      return errors::Fail(InvalidData(lnk_path, fmt::format("larger than {} bytes", kMaxShortcutSize)));
    }
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  auto link = lnk::Parse(bytes);
  if (!link) return errors::Fail(InvalidData(lnk_path, link.error().Message()));
  return link;
}

}  // namespace platform::shelllink
