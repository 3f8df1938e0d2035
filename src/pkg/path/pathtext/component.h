// Whether a text can stand as one name in a Windows path: the checks made
// before text from outside (a manifest, an account name) becomes a file or
// folder name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pathtext {

// Why `text` may not stand in a file name or folder path, or nullopt: text
// that is not UTF-8, a NUL or another control character, ':' (drive or
// stream), or one of < > " | ? *.
[[nodiscard]] std::optional<std::string> BadCharacters(std::string_view text);

// True for the names Windows takes as a device whatever the folder: CON,
// PRN, AUX, NUL, COM and LPT with a digit or a superscript 1, 2 or 3, in any
// letter case, also with an extension or blanks after the name ("nul .txt").
[[nodiscard]] bool IsDeviceName(std::string_view name);

// Why `name` is not exactly one usable component, or nullopt: empty, "." or
// "..", a '\' or '/', a character BadCharacters refuses, a device name, or a
// dot or blank at the end (Windows would drop it and name another entry).
[[nodiscard]] std::optional<std::string> WhyNotOneComponent(std::string_view name);

}  // namespace pathtext
