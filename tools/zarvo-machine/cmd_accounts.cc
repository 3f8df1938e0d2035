// Accounts and logons of a machine:
//
//   account add DIR NAME [--admin]   adds a local account with a profile; prints its SID
//   logon DIR NAME                   logs the account on; prints its session id
//   logoff DIR NAME                  ends the account's processes in its session and logs it off
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/security.h"
#include "simcontrol/security.h"

namespace zarvo_machine {
namespace {

namespace security = platform::security;

}  // namespace

int Account(std::span<const std::string_view> args) {
  if (args.empty() || args[0] != "add") return UsageError("account takes add DIR NAME [--admin]");
  bool admin = false;
  std::vector<std::string> positional;
  for (auto arg : args.subspan(1)) {
    if (arg == "--admin") {
      admin = true;
    } else if (arg.starts_with("-")) {
      return UsageError(fmt::format("unknown option \"{}\"", arg));
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return UsageError("account add takes DIR NAME [--admin]");
  auto added = security::AddAccount(positional[0], positional[1], admin);
  if (!added) return Failure("account add", added.error());
  fmt::print("{}\n", added->sid);
  return kExitOk;
}

int Logon(std::span<const std::string_view> args) {
  if (args.size() != 2) return UsageError("logon takes DIR NAME");
  auto session = security::Logon(std::string(args[0]), args[1]);
  if (!session) return Failure("logon", session.error());
  fmt::print("{}\n", *session);
  return kExitOk;
}

int Logoff(std::span<const std::string_view> args) {
  if (args.size() != 2) return UsageError("logoff takes DIR NAME");
  if (auto done = security::Logoff(std::string(args[0]), args[1]); !done) return Failure("logoff", done.error());
  return kExitOk;
}

}  // namespace zarvo_machine
