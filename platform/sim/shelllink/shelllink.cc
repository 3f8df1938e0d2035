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

// "[load <path>: ]The data is invalid. (<what>)".
errors::Error InvalidData(std::string_view path, std::string_view what) {
  // An empty path means that the caller supplied the bytes, so there is no file to name in the
  // message.
  const std::string op = path.empty() ? std::string() : fmt::format("load {}: ", path);
  return errors::Error::WithCode(kErrorInvalidData,
                                 fmt::format("{}{} ({})", op, SystemMessage(kErrorInvalidData), what));
}

errors::Result<ShellLink> Parse(std::string_view path, std::string_view bytes) {
  // Checked here as well as in Load's loop, because LoadFromBytes has no loop to stop it. Exactly
  // kMaxShortcutSize bytes are still accepted.
  if (bytes.size() > kMaxShortcutSize) {
    return errors::Fail(InvalidData(path, fmt::format("larger than {} bytes", kMaxShortcutSize)));
  }
  auto link = lnk::Parse(bytes);
  if (!link) return errors::Fail(InvalidData(path, link.error().Message()));
  return link;
}

}  // namespace

errors::Result<ShellLink> Load(std::string_view lnk_path) {
  // Open and read errors go back unchanged with the file layer's own code; only content that
  // cannot be parsed becomes invalid data.
  ZARVO_ASSIGN_OR_RETURN(fs::File file, fs::OpenFile(lnk_path, fs::kRead));
  std::string bytes;
  std::array<std::byte, 16384> buffer{};
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(std::size_t got, file.Read(buffer));
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
    // Stops reading once the limit is passed, so at most one buffer beyond it is held in memory.
    // Parse then refuses the bytes for their size.
    if (bytes.size() > kMaxShortcutSize) break;
  }
  return Parse(lnk_path, bytes);
}

errors::Result<ShellLink> LoadFromBytes(std::string_view bytes) { return Parse("", bytes); }

}  // namespace platform::shelllink
