// The updater's token and shell-verb starts: the de-elevated start through the
// launcher program Molvest.exe, the elevated start through the shell's "runas"
// verb, and the start with the user token of the updater's own session.
//
// Every command line is built with the standard Windows quoting
// (platform::process::BuildCommandLine / EscapeArg): an argument with blanks
// or quotes reaches the started program as one argument.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace userlauncher {

// Logs "Attempting to unadmin:" with exe and arg, then starts
// <install root>\Molvest.exe with exactly two arguments, exe in long-path form
// and `arg` (the argument text for exe; empty: an empty argument), window
// hidden, with the updater's environment; Molvest.exe is not awaited. A
// failure to start logs "Unable to run as unadmin" with the error and is
// returned (the platform's CreateProcess error, e.g. ERROR_FILE_NOT_FOUND when
// Molvest.exe is missing).
[[nodiscard]] errors::Status RunAsUnAdmin(const localpath::LPath& exe, std::string_view arg);

// Logs "Attempting to run as admin:" with executable and args, then
// ShellExecute("runas", executable in long-path form, ArgumentText(args), no
// folder). A failure logs "Unable to run as
// admin" with the error and is returned (ERROR_CANCELLED 1223 when consent is
// declined); success logs "Run as admin success".
[[nodiscard]] errors::Status RunAsAdmin(const localpath::LPath& executable, std::span<const std::string> args);

// The shell's start of `exe` with the argument text `args` in folder `dir`
// (empty: the caller's), no owner window, shown (SW_SHOW). A text holding a
// zero character is passed as absent. Fails with the system's error.
[[nodiscard]] errors::Status ShellExecute(std::string_view verb, std::string_view exe, std::string_view args,
                                          std::string_view dir);

// Starts `exe_path` with `args` elevated as the user of the updater's own
// session, with that user's environment (not the updater's), in the updater's
// current folder, on "Winsta0\Default"; not awaited. The command line is the
// program in double quotes followed by each argument quoted as needed.
// Fails with "failed to get current user token: WTSQueryUserToken failed:
// <cause>" (the caller is not SYSTEM: ERROR_PRIVILEGE_NOT_HELD; nobody in the
// session: ERROR_NO_TOKEN), "failed to duplicate token: DuplicateTokenEx
// failed: <cause>", "session token is not elevated: <cause>" (the session's
// user has no elevated token: a standard account), "CreateEnvironmentBlock
// failed: <cause>" or "CreateProcessAsUser failed: <cause>".
[[nodiscard]] errors::Status LaunchAsCurrentUserElevated(std::string_view exe_path, std::span<const std::string> args);

// The argument text made from a list, for starts that take one text
// (Molvest.exe, "runas"): each non-empty argument quoted by the Windows rule,
// joined by single blanks. Empty arguments are left out, as joining them with
// blanks always did (the list {""} gives the empty text: the program gets no
// argument).
[[nodiscard]] std::string ArgumentText(std::span<const std::string> args);

}  // namespace userlauncher
