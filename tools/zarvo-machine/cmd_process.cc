// Processes of a machine, seen and started by its operator:
//
//   run DIR --as NAME|SYSTEM [--elevated] -- PROGRAM [ARGS...]
//       starts PROGRAM as the account, in its logged-on session (else session
//       0), waits for it and prints "exit code: N". PROGRAM is a Windows path
//       of the machine, or a host path (starting with "/", "./" or "../"): a
//       host file below the machine's drives runs as that Windows image, any
//       other host program runs as it is, as the account (an interpreter, an
//       outside client), in the tool's working folder
//   ps DIR
//       the process snapshot: pid, parent pid, session, elevation, account, image
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/env.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"

namespace zarvo_machine {
namespace {

namespace machine = platform::machine;
namespace process = platform::process;

// The host path a PROGRAM argument names ("/x", "./x", "../x"), made
// absolute against the working folder; nullopt for a Windows path ("C:\x",
// "\\server\share\x", "//server/share/x", "x.exe").
std::optional<std::filesystem::path> HostPath(const std::string& program) {
  const bool host = (program.starts_with("/") && !program.starts_with("//")) || program.starts_with("./") ||
                    program.starts_with("../");
  if (!host) return std::nullopt;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(program, ec);
  return (ec ? std::filesystem::path(program) : absolute).lexically_normal();
}

}  // namespace

int Run(std::span<const std::string_view> args) {
  std::string dir, as;
  bool elevated = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--as" && i + 1 < args.size()) {
      as = args[++i];
    } else if (args[i] == "--elevated") {
      elevated = true;
    } else if (args[i].starts_with("-") || !dir.empty()) {
      return UsageError(fmt::format("unexpected argument \"{}\"", args[i]));
    } else {
      dir = args[i];
    }
  }
  if (dir.empty() || as.empty() || i + 1 >= args.size()) {
    return UsageError("run takes DIR --as NAME|SYSTEM [--elevated] -- PROGRAM [ARGS...]");
  }
  std::vector<std::string> command(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());

  auto root = ActAsOperator(dir);
  auto info = machine::Load(root);
  if (!info) return Failure("run", info.error());
  const auto* account = info->FindAccountByName(as);
  if (account == nullptr) return Failure("run", errors::Errorf("no account {} on this machine", as));
  bool system = account->sid == machine::kSystemSid;
  if (elevated && !system && !account->admin) {
    return Failure("run", errors::Errorf("{} is not an administrator and cannot run elevated", account->name));
  }
  process::ProcessIdentity who{account->sid, elevated || system, 0};
  for (const auto& session : info->sessions) {
    if (!system && session.sid == account->sid) who.session = session.id;
  }
  process::StartOptions options;
  options.wait = true;
  std::optional<std::filesystem::path> host_program;
  if (auto host = HostPath(command[0])) {
    if (auto windows = machine::FromHost(root, *host)) {
      command[0] = *windows;
    } else {
      host_program = *host;
    }
  }
  auto ran = host_program ? process::StartHostProgramAs(root, who, *host_program,
                                                        {command.begin() + 1, command.end()}, options)
                          : process::StartProcessAs(root, who, command[0], process::BuildCommandLine(command), options);
  if (!ran) return Failure("run", ran.error());
  std::fflush(stdout);
  fmt::print("exit code: {}\n", ran->exit_code.value_or(0));
  return kExitOk;
}

int Ps(std::span<const std::string_view> args) {
  if (args.size() != 1) return UsageError("ps takes DIR");
  ActAsOperator(args[0]);
  auto entries = process::SnapshotProcesses();
  if (!entries) return Failure("ps", entries.error());
  fmt::print("{:>7} {:>7} {:>7} {:>8}  {:<28} {}\n", "PID", "PPID", "SESSION", "ELEVATED", "ACCOUNT", "IMAGE");
  for (const auto& entry : *entries) {
    std::string account = "?", image = entry.exe_file, session = "?", elevated = "?";
    if (auto handle = process::OpenProcess(process::kProcessQueryLimitedInformation, entry.pid)) {
      if (auto path = process::QueryFullProcessImageName(*handle)) image = *path;
      if (auto who = process::GetProcessIdentity(*handle)) {
        session = std::to_string(who->session);
        elevated = who->elevated ? "yes" : "no";
        auto name = platform::security::LookupAccountSid(who->sid);
        account = name ? (name->domain.empty() ? name->name : name->domain + "\\" + name->name) : who->sid;
      }
    }
    fmt::print("{:>7} {:>7} {:>7} {:>8}  {:<28} {}\n", entry.pid, entry.parent_pid, session, elevated, account, image);
  }
  return kExitOk;
}

}  // namespace zarvo_machine
