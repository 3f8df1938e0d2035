// Windows path text as the simulation backend reads it. Simulation backend only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::sim {

[[nodiscard]] inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The root of an absolute Windows path and what follows it.
struct AbsolutePath {
  enum class Kind { Drive, Share } kind = Kind::Drive;
  char drive = 0;      // upper-case letter (kDrive)
  std::string server;  // kShare
  std::string share;   // kShare; may be empty for "\\server" alone
  std::string rest;    // the part after the root, separators as given
};

// Splits "C:\x", "C:/x", "\\?\C:\x", "\\.\C:\x", "\\?\UNC\server\share\x" and
// "\\server\share\x". Anything else (relative, rooted "\x", drive-relative
// "C:x", other device paths): nullopt.
[[nodiscard]] std::optional<AbsolutePath> SplitAbsolute(std::string_view path);

// The last component of a Windows path ("" for a root).
[[nodiscard]] std::string BaseName(std::string_view path);

// False for a name Windows refuses: control characters, < > : " | ? *.
[[nodiscard]] bool ValidName(std::string_view name);

}  // namespace platform::sim
