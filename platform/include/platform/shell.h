// The shell's start of a program, shaped like ShellExecuteW with no owner
// window. Failures carry the Win32 code GetLastError would give.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::shell {

// Show commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;

// ERROR_NO_ASSOCIATION: a verb the shell does not know for the file.
inline constexpr std::uint32_t kErrorNoAssociation = 1155;

// ShellExecuteW(NULL, verb, file, parameters, directory, show) for a program
// file; an empty text stands for an absent (NULL) argument. The program is
// started with the command line "<file in double quotes> <parameters>", in
// `directory` (empty: the caller's), hidden when `show` is kSwHide; not
// awaited; every start goes to the launch journal.
//   - verb "" or "open" (any letter case): as the caller.
//   - verb "runas": elevated. A caller that is elevated already (or SYSTEM)
//     starts it elevated as itself without a prompt. Otherwise the consent
//     answer in machine.json decides: "deny" fails with ERROR_CANCELLED
//     (1223). "allow" starts it elevated as the caller when the caller's
//     account is an administrator; for a standard account the prompt asks for
//     an administrator's credentials, and "allow" stands for the first
//     administrator account of machine.json typing them in: the program runs
//     elevated as that account in the caller's session (no administrator on
//     the machine: ERROR_CANCELLED, as nobody could answer).
//   - any other verb: ERROR_NO_ASSOCIATION.
// Then the errors of process::CreateProcess (missing program
// ERROR_FILE_NOT_FOUND, ...). No machine root: that error.
[[nodiscard]] errors::Status ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                                          std::string_view directory, int show);

}  // namespace platform::shell
