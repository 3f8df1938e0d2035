// Accounts and logons of the simulated machine, for tools and tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/security.h"
#include "simcontrol/machine.h"

namespace platform::security {

// Adds a local account with a profile C:\Users\<name> (AppData\Roaming,
// AppData\Local, Desktop), the next free RID and an unloaded hive. An existing name:
// ERROR_ALREADY_EXISTS.
[[nodiscard]] Result<machine::Account> AddAccount(const std::filesystem::path& root,
                                                  std::string_view name, bool admin);

// Logs an account on in a new session (the console session when none is),
// loads its hive and fires the Task Scheduler's logon triggers of the account
// (a delayed one falls due on the machine clock); returns the session id. Unknown account: ERROR_NONE_MAPPED; already logged
// on: its session id.
[[nodiscard]] Result<std::uint32_t> Logon(const std::filesystem::path& root, std::string_view name);

// Logs an account off: ends its processes in its session, removes the
// session and unloads its hive. Unknown account: ERROR_NONE_MAPPED; not logged on: nothing to do.
[[nodiscard]] Status Logoff(const std::filesystem::path& root, std::string_view name);

// What the machine's operator does to a file's descriptor, whatever it says
// (no access check), on the final target of `path` (a Windows path of the
// machine at `root`):
//
// The descriptor in effect as SDDL (owner, own entries, inherited ones
// marked ID). Missing path: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
[[nodiscard]] Result<std::string> ShowFileSecurity(const std::filesystem::path& root, std::string_view path);
// Sets the owner ("O:") and/or the own entries and protection ("D:") that
// `sddl` gives; the parts it leaves out stay. Malformed text:
// ERROR_INVALID_SECURITY_DESCR; missing path as above.
[[nodiscard]] Status SetFileSecurity(const std::filesystem::path& root, std::string_view path, std::string_view sddl);
// Makes `owner` (a SID) the file's owner. Missing path as above.
[[nodiscard]] Status TakeOwnership(const std::filesystem::path& root, std::string_view path, std::string_view owner);

}  // namespace platform::security
