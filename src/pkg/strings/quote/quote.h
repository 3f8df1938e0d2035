// Quoting of text from outside (a server's answer, a name from a manifest or
// a file users can write, a registry value) where a log line or an error
// shows it: the text cannot end the quotes, add a line, or hide bytes.
#pragma once

#include <string>
#include <string_view>

namespace quote {

// `text` in double quotes, as Go's %q writes a string: a backslash and a
// double quote are preceded by a backslash (Software\X gives "Software\\X");
// \a \b \f \n \r \t \v stand for those controls; every other control
// character (below U+0020, U+007F, U+0080 to U+009F) and the line and
// paragraph separators U+2028 and U+2029 are written \xNN (below U+0080) or
// \uNNNN; a byte that does not start valid UTF-8 is written \xNN. All other
// characters are kept as they are, so the result is one line of valid UTF-8.
// Never fails.
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace quote
