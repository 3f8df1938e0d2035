// Quoting of names inside this package's error texts.
#pragma once

#include <string>
#include <string_view>

namespace reg::internal {

// `text` in double quotes, each backslash and double quote preceded by a
// backslash: Software\X gives "Software\\X".
[[nodiscard]] inline std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace reg::internal
