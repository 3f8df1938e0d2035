// zarvo-machine: makes a simulated Windows machine and acts on it as Windows
// would. One function per subcommand (commands.h).
#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

namespace zarvo_machine {
namespace {

struct Command {
  std::string_view name;
  int (*run)(std::span<const std::string_view>);
};

constexpr Command kCommands[] = {
    {"create", Create},
    {"reboot", Reboot},
    {"path", Path},
    {"show", Show},
};

constexpr std::string_view kUsage =
    "usage:\n"
    "  zarvo-machine create DIR [--user NAME]... [--admin NAME]... [--logon NAME|--no-logon]\n"
    "                           [--consent allow|deny]\n"
    "      makes a machine root (default: user alice, an administrator, logged on; consent allow)\n"
    "  zarvo-machine reboot DIR\n"
    "      carries out the delete-on-reboot moves and prints each deleted path\n"
    "  zarvo-machine path DIR WINPATH\n"
    "      prints the host path that stands for a Windows path\n"
    "  zarvo-machine show [DIR]\n"
    "      prints the machine (without DIR: ZARVO_MACHINE, else the machine the tool lies in)\n";

}  // namespace

int UsageError(std::string_view message) {
  if (!message.empty()) fmt::print(stderr, "zarvo-machine: {}\n", message);
  fmt::print(stderr, "{}", kUsage);
  return kExitUsage;
}

}  // namespace zarvo_machine

int main(int argc, char** argv) {
  using namespace zarvo_machine;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    fmt::print("{}", kUsage);
    return kExitOk;
  }
  for (const auto& command : kCommands) {
    if (command.name == args[0]) return command.run(std::span(args).subspan(1));
  }
  return UsageError(fmt::format("unknown command \"{}\"", args[0]));
}
