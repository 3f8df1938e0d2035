// zarvo-machine: makes a simulated Windows machine and acts on it as Windows
// would. One function per subcommand (commands.h).
#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"
#include "platform/env.h"
#include "platform/identity.h"
#include "simcontrol/identity.h"
#include "simcontrol/machine.h"

namespace zarvo_machine {
namespace {

// Ties the word typed on the command line to the function that carries it out. run gets the
// arguments after that word.
struct Command {
  std::string_view name;
  int (*run)(std::span<const std::string_view>);
};

// main searches this table from top to bottom and takes the first match, so names must be unique.
// A new subcommand needs an entry here, its declaration in commands.h and its lines in kUsage;
// nothing derives one from another.
constexpr Command kCommands[] = {
    {"create", Create},
    {"reboot", Reboot},
    {"path", Path},
    {"show", Show},
    {"account", Account}, {"logon", Logon}, {"logoff", Logoff},
    {"service", Service}, {"run", Run}, {"ps", Ps},
    {"reg", Reg},
    {"tasks", Tasks}, {"task", Task}, {"fire", Fire}, {"clock", Clock},
    {"oldclient", OldClient}, {"acl", Acl},
    {"windows", Windows}, {"window", Window}, {"wait", Wait}, {"hold", Hold}, {"brand", Brand},
};

// One text for two uses: help prints it to stdout, UsageError to stderr. Both pass it as an
// argument to "{}", not as the format string, so braces in it would be printed as they are.
constexpr std::string_view kUsage =
    "usage:\n"
    "  zarvo-machine create DIR [--user NAME]... [--admin NAME]... [--logon NAME|--no-logon]\n"
    "                           [--consent allow|deny] [--windows MAJOR.MINOR[.BUILD]]\n"
    "      makes a machine root (default: user alice, an administrator, logged on; consent allow;\n"
    "      Windows 10.0.19045; without BUILD, the last build of that version)\n"
    "  zarvo-machine reboot DIR\n"
    "      carries out the delete-on-reboot moves and prints each deleted path, then fires the boot\n"
    "      triggers (a delayed one when the machine clock reaches it)\n"
    "  zarvo-machine path DIR WINPATH\n"
    "      prints the host path that stands for a Windows path\n"
    "  zarvo-machine show [DIR]\n"
    "      prints the machine (without DIR: ZARVO_MACHINE, else the machine the tool lies in)\n"
    "  zarvo-machine reg DIR get|set|delete|list KEYPATH ...\n"
    "      shows or changes the registry as SYSTEM (zarvo-machine reg, alone, for details)\n"
    "  zarvo-machine account add DIR NAME [--admin] | logon DIR NAME | logoff DIR NAME\n"
    "      adds a local account (prints its SID), logs it on (prints the session; its logon triggers\n"
    "      fire, a delayed one when the machine clock reaches it) or off\n"
    "  zarvo-machine service add DIR NAME IMAGE [ARGS...] | service list DIR | service start|stop DIR NAME\n"
    "      registers a service, lists the services with their state, or starts or stops one\n"
    "  zarvo-machine run DIR --as NAME|SYSTEM [--elevated] -- PROGRAM [ARGS...]\n"
    "      runs a program as an account, waits and prints its exit code; PROGRAM is a Windows path\n"
    "      of the machine or a host path (\"/\", \"./\", \"../\"): a program of the host outside the\n"
    "      machine (an interpreter and its script, an outside client) runs as it is, as that account,\n"
    "      in the tool's working folder, with HOME the account's profile folder\n"
    "  zarvo-machine ps DIR\n"
    "      lists the processes on the machine\n"
    "  zarvo-machine tasks DIR | task list DIR | task run|show DIR PATH | fire DIR boot|logon [USER]\n"
    "      lists the scheduled tasks (one line each, or a table with their state, next and last run\n"
    "      and last result), runs one now, shows its definition as XML, or runs every task with a\n"
    "      boot or logon trigger at once\n"
    "  zarvo-machine clock show DIR | clock advance DIR DURATION\n"
    "      shows the machine clock, or advances it (90s, 15m, 2h, 1d or ISO 8601 such as PT1H),\n"
    "      firing in time order the time and daily triggers, delayed starts and restarts that fall\n"
    "      due and ending runs past their time limit; prints each start\n"
    "  zarvo-machine oldclient install DIR [--brand ID] [--user NAME]... [--local NAME]... [--exit-code N]\n"
    "      installs the brand's older client (default: this build's brand) for the named users as its\n"
    "      installer did (--local: that user's data under AppData\\Local), its uninstaller ending with N\n"
    "  zarvo-machine acl show DIR PATH | acl set DIR PATH SDDL | acl takeown DIR PATH [--as ACCOUNT]\n"
    "      prints a file's security descriptor in effect as SDDL (own entries, then inherited ones\n"
    "      marked ID), sets its owner and/or own entries from SDDL, or makes ACCOUNT (default\n"
    "      Administrators) its owner; whatever the descriptor says\n"
    "  zarvo-machine windows DIR | window close DIR ID\n"
    "      lists the windows of the machine's programs (open and closed), or closes an open one\n"
    "  zarvo-machine wait DIR IMAGE [--timeout SECONDS]\n"
    "      waits until no process runs IMAGE (default at most 600 s), printing its windows' progress\n"
    "  zarvo-machine hold DIR PATH [--as NAME] [--access read|write|read,write] [--share none|LIST]\n"
    "      opens a file as the account (default SYSTEM) for that access (default read) sharing what\n"
    "      LIST names (read, write, delete; default none), prints \"held PATH\" and keeps it open\n"
    "      until its standard input closes; meanwhile what the share mode refuses fails with a\n"
    "      sharing violation\n"
    "  zarvo-machine brand\n"
    "      prints this build's names of the client (install folder, programs, registry root, ...)\n";

}  // namespace

// An empty message prints the usage alone. The exit code is returned rather than acted on, so that
// a command can end with "return UsageError(...)".
int UsageError(std::string_view message) {
  if (!message.empty()) fmt::print(stderr, "zarvo-machine: {}\n", message);
  fmt::print(stderr, "{}", kUsage);
  return kExitUsage;
}

// what tells which step failed: Failure("windows", error) prints "zarvo-machine: windows: " and
// then the error's own message.
int Failure(std::string_view what, const errors::Error& error) {
  fmt::print(stderr, "zarvo-machine: {}: {}\n", what, error.Message());
  return kExitFailure;
}

// Puts the machine and the identity into environment variables, where they stay in force for the
// rest of the process. A command therefore calls it before its first simcontrol call, as Windows
// and Window do once their arguments are checked.
std::filesystem::path ActAsOperator(std::string_view dir) {
  std::error_code ec;
  // A relative DIR is resolved against the current folder, so "m1" in /tmp becomes /tmp/m1 and
  // still means the same machine if the working folder differs later. The folder need not exist
  // for this.
  auto root = std::filesystem::absolute(std::filesystem::path(dir), ec);
  // The overload with an error code reports failure instead of throwing, and its result is then of
  // no use; DIR is used as typed, which may leave the returned path relative.
  if (ec) root = std::filesystem::path(dir);
  platform::Setenv(platform::machine::kMachineEnv, root.string());
  // The three variables describe one identity and are set together. Leaving one out would let a
  // value inherited from the caller's environment, such as another session number, mix with
  // SYSTEM.
  platform::Setenv(platform::kIdentitySidEnv, platform::machine::kSystemSid);
  platform::Setenv(platform::kIdentityElevatedEnv, "1");
  platform::Setenv(platform::kIdentitySessionEnv, "0");
  return root;
}

}  // namespace zarvo_machine

// Chooses the subcommand and hands its return value on as the exit code of the process.
int main(int argc, char** argv) {
  using namespace zarvo_machine;
  // The views point into argv, which lives as long as the program, so commands may keep them
  // without copying. The program's own name is skipped.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Giving no command is an error: usage on stderr, exit code 2. Asking for help below is not: the
  // same text on stdout, exit code 0.
  if (args.empty()) return UsageError("no command given");
  // Recognised as the first argument only; "create --help" goes to Create, which refuses it as an
  // unknown option.
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    fmt::print("{}", kUsage);
    return kExitOk;
  }
  for (const auto& command : kCommands) {
    // The match is exact, case included. subspan(1) drops the name: "window close m1 5" reaches
    // Window as close, m1, 5, and a name alone gives an empty span.
    if (command.name == args[0]) return command.run(std::span(args).subspan(1));
  }
  return UsageError(fmt::format("unknown command \"{}\"", args[0]));
}
