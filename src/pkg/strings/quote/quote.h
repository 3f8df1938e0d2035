// Quoting of names inside error texts.
#pragma once

#include <string>
#include <string_view>

namespace quote {

// `text` in double quotes, each backslash and double quote preceded by a
// backslash: Software\X gives "Software\\X". Other bytes are kept as they are.
// Never fails.
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace quote
