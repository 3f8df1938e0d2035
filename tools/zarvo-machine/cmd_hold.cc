// A file of a machine held open by one of its accounts, as a scanner, an
// indexer or a preview pane holds it:
//
//   hold DIR PATH [--as NAME] [--access read|write|read,write] [--share none|LIST]
//       opens PATH as the account (default SYSTEM; a user in its logged-on
//       session, not elevated) for the access (default read) with the share
//       mode (LIST of read, write, delete; default none), prints "held PATH"
//       and keeps it open until its standard input closes or it is ended
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "simcontrol/identity.h"
#include "simcontrol/machine.h"

namespace zarvo_machine {
namespace {

namespace fs = platform::fs;
namespace machine = platform::machine;

// The bits a comma-separated list names; nullopt for an unknown word.
std::optional<std::uint32_t> ParseList(std::string_view list, std::uint32_t read, std::uint32_t write,
                                       std::uint32_t del) {
  if (list == "none") return 0u;
  std::uint32_t bits = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    if (word == "read") {
      bits |= read;
    } else if (word == "write") {
      bits |= write;
    } else if (word == "delete" && del != 0) {
      bits |= del;
    } else {
      return std::nullopt;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return bits;
}

}  // namespace

int Hold(std::span<const std::string_view> args) {
  constexpr std::string_view kUsage = "hold takes DIR PATH [--as NAME] [--access LIST] [--share none|LIST]";
  if (args.size() < 2) return UsageError(kUsage);
  std::string as = "SYSTEM";
  std::uint32_t flags = fs::kRead;
  std::uint32_t share = fs::kShareNone;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return UsageError(kUsage);
    const std::string_view value = args[i + 1];
    if (args[i] == "--as") {
      as = value;
    } else if (args[i] == "--access") {
      auto parsed = ParseList(value, fs::kRead, fs::kWrite, 0);
      if (!parsed || *parsed == 0) return UsageError(fmt::format("unknown access \"{}\"", value));
      flags = *parsed;
    } else if (args[i] == "--share") {
      auto parsed = ParseList(value, fs::kShareRead, fs::kShareWrite, fs::kShareDelete);
      if (!parsed) return UsageError(fmt::format("unknown share mode \"{}\"", value));
      share = *parsed;
    } else {
      return UsageError(fmt::format("unexpected argument \"{}\"", args[i]));
    }
    ++i;
  }

  auto root = ActAsOperator(args[0]);
  auto info = machine::Load(root);
  if (!info) return Failure("hold", info.error());
  const auto* account = info->FindAccountByName(as);
  if (account == nullptr) return Failure("hold", errors::Errorf("no account {} on this machine", as));
  if (account->sid != machine::kSystemSid) {
    std::uint32_t session = 0;
    for (const auto& s : info->sessions) {
      if (s.sid == account->sid) session = s.id;
    }
    platform::Setenv(platform::kIdentitySidEnv, account->sid);
    platform::Setenv(platform::kIdentityElevatedEnv, "0");
    platform::Setenv(platform::kIdentitySessionEnv, std::to_string(session));
  }

  const std::string path(args[1]);
  auto held = fs::OpenFileShared(path, flags, share);
  if (!held) return Failure("hold", held.error());
  fmt::print("held {}\n", path);
  std::fflush(stdout);
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  return kExitOk;
}

}  // namespace zarvo_machine
