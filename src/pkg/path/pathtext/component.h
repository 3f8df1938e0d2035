// Checks of one name as Windows keeps it in a path: the characters it may
// not hold, and the names it would not keep as written (devices, a dot or a
// blank at the end). Made before text from outside (a manifest, an account
// name) becomes a file or folder name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pathtext {

// Why `text` may not stand in a file name or folder path ("not UTF-8",
// "control character", "':' (drive or stream)", "character '<c>'" for
// < > " | ? *), or nullopt. Separators are not looked at.
[[nodiscard]] std::optional<std::string> BadCharacters(std::string_view text);

// True for the names Windows takes as a device whatever the folder: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM and LPT with a digit or a
// superscript 1, 2 or 3, in any letter case, also with an extension or
// blanks after the name ("nul .txt", "conin$.log").
[[nodiscard]] bool IsDeviceName(std::string_view name);

// Why a folder or file name that Windows would not keep as it is written may
// not be used ("device name", "dot or blank at the end"), or nullopt.
[[nodiscard]] std::optional<std::string> BadComponent(std::string_view name);

// Why `name` is not exactly one usable component, or nullopt: empty, "." or
// "..", a '\' or '/', a character BadCharacters refuses, or what BadComponent
// refuses (Windows would drop a dot or blank at the end and name another entry).
[[nodiscard]] std::optional<std::string> WhyNotOneComponent(std::string_view name);

}  // namespace pathtext
