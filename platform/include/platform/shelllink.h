// The shell's reading of shortcut (.lnk) files, shaped like IShellLinkW
// loaded through IPersistFile::Load: what a shortcut points at and the
// strings it carries.
//
// Shortcut files lie in folders that users can write, so every length and
// offset in the file is checked against the file's size; a file that does not
// hold together is an error, never a read beyond its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::shelllink {

// The largest shortcut file Load accepts. Shortcuts are a few kilobytes; a
// larger file is refused as malformed before it is read.
inline constexpr std::uint64_t kMaxShortcutSize = 1 << 20;

// What IShellLinkW reports of a loaded shortcut. Texts are UTF-8; a field the
// file does not carry is empty.
struct ShellLink {
  // GetPath: the target's full Windows path (C:\x\app.exe, \\server\share\x)
  // as the link information records it; empty when the shortcut names no
  // file-system target (a link to a virtual folder).
  std::string target;
  std::string description;        // GetDescription
  std::string relative_path;      // the target relative to the shortcut
  std::string working_directory;  // GetWorkingDirectory
  std::string arguments;          // GetArguments
  std::string icon_location;      // GetIconLocation: the file
  int icon_index = 0;             // GetIconLocation: the index
};

// Loads the shortcut at `lnk_path` (a Windows path, '\' separators). Fails
// with the file's open or read error as platform::fs gives it (missing file:
// ERROR_FILE_NOT_FOUND, ...), or with ERROR_INVALID_DATA (13) "load <path>:
// The data is invalid. (<what>)" when the file is larger than
// kMaxShortcutSize, has no shortcut header, or a length, offset or count in it
// points outside the file or its own structure.
[[nodiscard]] errors::Result<ShellLink> Load(std::string_view lnk_path);

// The shortcut held in `bytes` (IPersistStream::Load on a stream of them):
// for a caller that has read the file itself and must judge the very bytes it
// keeps. Fails with ERROR_INVALID_DATA (13) "The data is invalid. (<what>)"
// on the grounds Load gives.
[[nodiscard]] errors::Result<ShellLink> LoadFromBytes(std::string_view bytes);

}  // namespace platform::shelllink
