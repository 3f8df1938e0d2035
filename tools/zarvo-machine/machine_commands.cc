// The machine's own subcommands: create, reboot, path.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "commands.h"
#include "simcontrol/machine.h"

namespace zarvo_machine {
namespace {

namespace machine = platform::machine;

// "MAJOR.MINOR[.BUILD]", each a decimal number; without BUILD, the version's
// typical build.
std::optional<std::array<std::uint32_t, 3>> ParseWindows(std::string_view text) {
  // The loop runs while start <= size, not <, so that an empty last part is still looked at.
  // "10.0" gives 10 and 0, then start is 5, past the size of 4, and the loop ends; "10.0." comes
  // round again with start 5 equal to the size, finds no digits and is refused. An empty text is
  // refused the same way.
  std::vector<std::uint32_t> parts;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t dot = std::min(text.find('.', start), text.size());
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + dot, n);
    // from_chars stops at the first character that is no digit, so the end must be compared with
    // the dot: "10a.0" would otherwise pass as 10. A number too large for 32 bits is refused
    // through ec.
    if (dot == start || ec != std::errc() || end != text.data() + dot) return std::nullopt;
    parts.push_back(n);
    start = dot + 1;
  }
  // "10.0" gets its third part here, "10.0.19045" keeps its own. One part, or four and more, fall
  // through to the refusal below.
  if (parts.size() == 2) parts.push_back(machine::TypicalBuild(parts[0], parts[1]));
  if (parts.size() != 3) return std::nullopt;
  return std::array<std::uint32_t, 3>{parts[0], parts[1], parts[2]};
}

// For errors that need no step named before them. It overloads the two-argument Failure of
// commands.h; the argument count picks between them.
int Failure(const errors::Error& error) {
  fmt::print(stderr, "zarvo-machine: {}\n", error.Message());
  return kExitFailure;
}

}  // namespace

// Works in three steps: read all arguments, check them against each other, then fill the options
// and create. Every usage error therefore returns before machine::Create is called.
int Create(std::span<const std::string_view> args) {
  std::string dir;
  std::vector<std::string> users, admins;
  std::optional<std::string> logon;
  bool no_logon = false;
  std::string consent = "allow";
  std::optional<std::array<std::uint32_t, 3>> windows;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Takes the argument after the option and moves i onto it; i is captured by reference, so the
    // loop's own ++i then steps past the value. Nothing is returned, and i stays, when the option
    // is the last argument.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    if (arg == "--windows") {
      auto v = value();
      if (!v) return UsageError("--windows needs a value");
      windows = ParseWindows(*v);
      if (!windows) return UsageError(fmt::format("--windows takes MAJOR.MINOR[.BUILD], not \"{}\"", *v));
    } else if (arg == "--user" || arg == "--admin" || arg == "--logon" || arg == "--consent") {
      auto v = value();
      if (!v) return UsageError(fmt::format("{} needs a value", arg));
      // --user and --admin add up when repeated, while the last --logon or --consent wins.
      if (arg == "--user") users.push_back(*v);
      if (arg == "--admin") admins.push_back(*v);
      if (arg == "--logon") logon = *v;
      if (arg == "--consent") consent = *v;
    } else if (arg == "--no-logon") {
      no_logon = true;
    } else if (arg.starts_with("-")) {
      return UsageError(fmt::format("unknown option \"{}\"", arg));
    } else if (dir.empty()) {
      dir = arg;
    } else {
      return UsageError(fmt::format("unexpected argument \"{}\"", arg));
    }
  }
  if (dir.empty()) return UsageError("create needs DIR");
  // Checked after the loop, so the order in which the two options were given does not matter.
  if (no_logon && logon) return UsageError("--logon and --no-logon exclude each other");
  if (consent != "allow" && consent != "deny") return UsageError("--consent takes allow or deny");

  machine::CreateOptions options;
  // With no account named, users, admins and logged_on keep the defaults of CreateOptions. Naming
  // one account replaces all three.
  if (!users.empty() || !admins.empty()) {
    // Administrators are users too; the first user is logged on unless told otherwise.
    for (const auto& a : admins) {
      // A name given both as user and as admin is entered once. Added admins come after the users,
      // wherever they stood on the command line: "--admin bob --user amy" gives amy, bob, and amy
      // is logged on.
      if (std::find(users.begin(), users.end(), a) == users.end()) users.push_back(a);
    }
    options.users = users;
    options.admins = admins;
    options.logged_on = users.front();
  }
  // These two must follow the block above, which would otherwise overwrite them with the first
  // user.
  if (logon) options.logged_on = *logon;
  if (no_logon) options.logged_on.clear();
  options.consent = consent;
  if (windows) {
    options.os_major = (*windows)[0];
    options.os_minor = (*windows)[1];
    options.os_build = (*windows)[2];
  }
  if (auto made = machine::Create(dir, options); !made) return Failure(made.error());
  return kExitOk;
}

// Takes DIR as given and does not go through ActAsOperator, like the other commands of this file.
// The paths are printed only when the whole call succeeded.
int Reboot(std::span<const std::string_view> args) {
  if (args.size() != 1) return UsageError("reboot takes DIR");
  auto deleted = machine::Reboot(std::string(args[0]));
  if (!deleted) return Failure(deleted.error());
  for (const auto& path : *deleted) fmt::print("{}\n", path);
  return kExitOk;
}

int Show(std::span<const std::string_view> args) {
  if (args.size() > 1) return UsageError("show takes at most DIR");
  // Both branches of the conditional must have one type, so a given DIR is wrapped in a Result
  // like the one Root returns; the check below then serves both.
  auto root = args.empty() ? machine::Root() : errors::Result<std::filesystem::path>(std::string(args[0]));
  if (!root) return Failure(root.error());
  auto info = machine::Load(*root);
  if (!info) return Failure(info.error());
  fmt::print("root: {}\n", root->string());
  fmt::print("computer: {} (Windows {}.{}.{})\n", info->computer_name, info->os_major, info->os_minor,
             info->os_build);
  // An account without a profile folder shows "-", so that the profile= field is never blank.
  for (const auto& a : info->accounts) {
    fmt::print("account: {} {}\\{}{} profile={}\n", a.sid, a.domain, a.name, a.admin ? " admin" : "",
               a.profile.empty() ? "-" : a.profile);
  }
  for (const auto& s : info->sessions) {
    fmt::print("session: {} {}{}\n", s.id, s.sid, s.console ? " console" : "");
  }
  fmt::print("program data: {}\nconsent: {}\n", info->program_data.empty() ? "-" : info->program_data,
             info->consent);
  return kExitOk;
}

// Standard output carries the host path alone and errors go to stderr, so a script can capture the
// result directly.
int Path(std::span<const std::string_view> args) {
  if (args.size() != 2) return UsageError("path takes DIR and WINPATH");
  auto host = machine::ToHost(std::string(args[0]), args[1]);
  if (!host) return Failure(host.error());
  fmt::print("{}\n", host->string());
  return kExitOk;
}

}  // namespace zarvo_machine
