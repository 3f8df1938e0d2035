// The folder of the running executable: the updater's install root.
//
// The namespace is pkgsystem because a namespace cannot be called `system`
// beside the C library's system().
#pragma once

#include <string>
#include <string_view>

namespace pkgsystem {

// The folder of the running process's executable as the operating system
// reports it ("C:\Program Files\Zarvo"). When that path cannot be read, logs
// "Error getting exec path: <error>" and returns the folder of the first
// command-line argument instead ("." for a bare program name, "" without
// arguments). Asks again on every call.
[[nodiscard]] std::string GetExecDirectory();

// The folder part of a Windows path: everything before the last '\' or '/',
// keeping the separator after a drive ("C:\x" gives "C:\"); "." when there is
// no separator. Never fails.
[[nodiscard]] std::string WindowsDir(std::string_view path);

}  // namespace pkgsystem
