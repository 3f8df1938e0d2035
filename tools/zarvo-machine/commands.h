// The subcommands of zarvo-machine. Each takes the arguments after its name
// and returns the exit code: 0 success, 1 failure (message on stderr),
// 2 usage error.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/errors/errors.h"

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
// reg DIR get|set|delete|list KEYPATH ...: the registry, acting as SYSTEM (cmd_registry.cc).
int Reg(std::span<const std::string_view> args);

// account add DIR NAME [--admin] / logon DIR NAME / logoff DIR NAME (cmd_accounts.cc).
int Account(std::span<const std::string_view> args);
int Logon(std::span<const std::string_view> args);
int Logoff(std::span<const std::string_view> args);
// service add DIR NAME IMAGE [ARGS...] / service list DIR (cmd_services.cc).
int Service(std::span<const std::string_view> args);
// run DIR --as NAME|SYSTEM [--elevated] -- WINEXE [ARGS...] / ps DIR (cmd_process.cc).
int Run(std::span<const std::string_view> args);
int Ps(std::span<const std::string_view> args);
// tasks DIR / task list DIR / task run|show DIR PATH / fire DIR boot|logon [USER] /
// clock show DIR / clock advance DIR DURATION (cmd_tasks.cc).
int Tasks(std::span<const std::string_view> args);
int Task(std::span<const std::string_view> args);
int Fire(std::span<const std::string_view> args);
int Clock(std::span<const std::string_view> args);
// oldclient install DIR [--brand ID] [--user NAME]... [--local NAME]... [--exit-code N] (cmd_oldclient.cc).
int OldClient(std::span<const std::string_view> args);

// acl show DIR PATH / acl set DIR PATH SDDL / acl takeown DIR PATH [--as ACCOUNT] (cmd_acl.cc).
int Acl(std::span<const std::string_view> args);

// windows DIR / window close DIR ID (cmd_windows.cc).
int Windows(std::span<const std::string_view> args);
int Window(std::span<const std::string_view> args);
// brand: this build's names of the client, as NAME='value' lines (cmd_brand.cc).
int Brand(std::span<const std::string_view> args);
// wait DIR IMAGE [--timeout SECONDS] (cmd_wait.cc).
int Wait(std::span<const std::string_view> args);
// hold DIR PATH [--as NAME] [--access LIST] [--share none|LIST] (cmd_hold.cc).
int Hold(std::span<const std::string_view> args);

// Prints "zarvo-machine: <message>" and the usage to stderr; returns kExitUsage.
int UsageError(std::string_view message);

// Prints "zarvo-machine: <what>: <error>" to stderr; returns kExitFailure.
int Failure(std::string_view what, const errors::Error& error);

// Makes the tool act on the machine at `dir` as SYSTEM, elevated, in session
// 0, as a person administering it; returns the machine root as an absolute path.
std::filesystem::path ActAsOperator(std::string_view dir);

}  // namespace zarvo_machine
