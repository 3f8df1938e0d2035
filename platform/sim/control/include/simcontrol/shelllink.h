// Making shortcut (.lnk) files in the shell's binary format, for tests and
// tools: a shortcut written here opens in any .lnk reader (the shell's, the
// simulated platform::shelllink::Load).
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::shelllink {

struct ShortcutSpec {
  std::string target;             // full Windows path: C:\x\app.exe or \\server\share\x
  std::string arguments;          // empty: none recorded
  std::string working_directory;  // empty: none recorded
  std::string icon_location;      // empty: none recorded
  int icon_index = 0;
  std::string description;        // empty: none recorded
};

// The shortcut's bytes: the header, the link information (volume and local
// base path for a drive target, the share's network link and the rest as the
// path suffix for a share target, each also in UTF-16), the strings in UTF-16
// and an empty extra-data section. Fails with "shortcut target <target> is
// not a full drive or share path" for any other target, and with "shortcut
// string too long" for a string of more than 65535 UTF-16 units.
[[nodiscard]] errors::Result<std::string> EncodeShortcut(const ShortcutSpec& spec);

// Writes EncodeShortcut's bytes to the file `lnk_path` through the file layer
// (created or replaced; its folder must exist). Fails with EncodeShortcut's
// error or the file layer's open or write error.
[[nodiscard]] errors::Status WriteShortcut(std::string_view lnk_path, const ShortcutSpec& spec);

}  // namespace platform::shelllink
