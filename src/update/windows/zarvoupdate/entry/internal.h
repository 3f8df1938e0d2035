// What the entry's parts share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/entry/options.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace entry::internal {

// One run: its command line, its options, and the user it acts for.
struct Run {
  std::vector<std::string> command_line;  // the program path first
  Options options;
  users::WindowsUser user;
};

// The user a run of the account `own_sid` acts for, given the one -usr
// named (or the account's own): the same record when its SID is `own_sid`.
// For another account (a SYSTEM or elevated run acting for a user) the SID
// names the user and the record's folders are kept only when both lie in that
// user's profile folder (userfolder::ProfileFolder, userfolder::CheckInProfile);
// otherwise Appdata becomes <profile>\AppData\Roaming and ServiceDiscovery
// Appdata\<DataFolderName>\ServiceDiscovery, logged as "The folders of the
// user <SID> of -usr are not in its profile folder, using those of <profile>:
// <why>". Without a profile folder both folders are emptied, logged as "No
// profile folder for the user <SID> of -usr, acting without its folders:
// <error>". Never fails.
[[nodiscard]] users::WindowsUser ActingFor(users::WindowsUser user, std::string_view own_sid,
                                           const whitelabels::Whitelabel& brand);

// Runs the mode the options select and returns the exit code. Ends the
// process with 1 after a fatal log line (startvssservice, uninstalloldclient).
[[nodiscard]] int RunMode(const Run& run);

// The arguments (after the program) of a maintenance run this run starts:
// "-maintain", "-attempts", the count in decimal, "-ui" when this run has
// it, "-usr" and the user encoded. Never fails.
[[nodiscard]] std::vector<std::string> MaintainArgs(const Run& run, std::int64_t attempts);

// Writes the start line (and "Error getting current user => <error>" when
// the process's account cannot be read). Never fails.
void LogStartLine(const std::vector<std::string>& command_line, const std::string& channel);

// Flushes the standard streams and ends the process with `code` at once: no
// clean-up of the caller runs.
[[noreturn]] void Exit(int code);

// Logs `error` and ends the process with 1 (Exit).
[[noreturn]] void Fatal(const errors::Error& error);

}  // namespace entry::internal
