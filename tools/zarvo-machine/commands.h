// The subcommands of zarvo-machine. Each takes the arguments after its name
// and returns the exit code: 0 success, 1 failure (message on stderr),
// 2 usage error.
#pragma once

#include <span>
#include <string_view>

namespace zarvo_machine {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// create DIR [--user NAME]... [--admin NAME]... [--logon NAME|--no-logon] [--consent allow|deny]
int Create(std::span<const std::string_view> args);
// reboot DIR: carries out the delete-on-reboot moves, printing each deleted path.
int Reboot(std::span<const std::string_view> args);
// show [DIR]: prints the machine (root, accounts, sessions, consent); without
// DIR the machine the tool runs in (ZARVO_MACHINE or its own location).
int Show(std::span<const std::string_view> args);
// path DIR WINPATH: prints the host path that stands for a Windows path.
int Path(std::span<const std::string_view> args);

// Prints "zarvo-machine: <message>" and the usage to stderr; returns kExitUsage.
int UsageError(std::string_view message);

}  // namespace zarvo_machine
