// zarvo-machine through the real executable: create, path, show, reboot,
// oldclient, acl, hold, and its exit codes.
#include <gtest/gtest.h>

#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

// POSIX leaves it to the program to declare this. Run hands it to the child, so setenv and
// unsetenv calls made in a test take effect in the tool.
extern char** environ;

namespace platform::machine {
namespace {

namespace stdfs = std::filesystem;

// exit_code stays -1 when the tool could not be started or was ended by a signal, so such a run
// cannot pass for one of the tool's own codes 0, 1 and 2.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// A file that cannot be opened reads as "", which is what a run gets when the child never started
// and made no output files.
std::string Slurp(const stdfs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own temporary folder, which holds the machines it creates and the captured
// output of the tool. Run starts the tool, waits for it and returns the outcome, so the calls in a
// test happen strictly one after another.
class ZarvoMachineToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/zarvo-tool-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Runs the executable (`exe`, by default the built one) with `args`.
  Outcome Run(std::vector<std::string> args, stdfs::path exe = ZARVO_MACHINE_TOOL) const {
    // argv stores bare pointers into exe_text and args, so both have to stay alive and unchanged
    // until the spawn. args is taken by value to give writable strings, as the argv type requires.
    std::string exe_text = exe.string();
    std::vector<char*> argv{exe_text.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Files, unlike pipes, cannot fill up and block the child while the test waits for it. The
    // names are fixed and each run truncates them, so two runs at once in the same folder would
    // mix their output.
    stdfs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome o;
    // posix_spawn takes a path and does not search PATH. It returns an error number on failure,
    // and the outcome then keeps its -1.
    if (::posix_spawn(&pid, exe_text.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
  }

  stdfs::path dir_;
};

// Checks each create option through the saved machine, then the defaults, then the refusal to
// create over an existing machine.
TEST_F(ZarvoMachineToolTest, CreateMakesTheMachineAsAsked) {
  std::string root = (dir_ / "m").string();
  auto made = Run({"create", root, "--user", "bob", "--admin", "carol", "--no-logon", "--consent", "deny",
                   "--windows", "6.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto info = Load(root);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->accounts.size(), 3u);
  EXPECT_FALSE(info->FindAccountByName("bob")->admin);
  EXPECT_TRUE(info->FindAccountByName("carol")->admin);
  EXPECT_EQ(info->ConsoleSession(), nullptr);
  EXPECT_EQ(info->consent, "deny");
  // A version of two parts gets its build filled in: 6.1 becomes 6.1.7601. With three parts the
  // given build is kept, as 6.3.9431 shows further down.
  EXPECT_EQ(std::tuple(info->os_major, info->os_minor, info->os_build), std::tuple(6u, 1u, 7601u));

  // Without options the machine has the administrator alice, logged on at the console, consent set
  // to allow, and version 10.0.19045.
  auto defaults = Run({"create", (dir_ / "d").string()});
  ASSERT_EQ(defaults.exit_code, 0) << defaults.err;
  auto d = Load(dir_ / "d");
  ASSERT_TRUE(d);
  ASSERT_NE(d->FindAccountByName("alice"), nullptr);
  EXPECT_TRUE(d->FindAccountByName("alice")->admin);
  EXPECT_EQ(d->ConsoleSession()->sid, d->FindAccountByName("alice")->sid);
  EXPECT_EQ(d->consent, "allow");
  EXPECT_EQ(std::tuple(d->os_major, d->os_minor, d->os_build), std::tuple(10u, 0u, 19045u));
  ASSERT_EQ(Run({"create", (dir_ / "b").string(), "--windows", "6.3.9431"}).exit_code, 0);
  EXPECT_EQ(Load(dir_ / "b")->os_build, 9431u);

  // The arguments are valid, so this is a failure of the operation, with code 1, and not a usage
  // error, with code 2.
  auto again = Run({"create", root});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("holds a machine already"), std::string::npos) << again.err;
}

// Covers the mapping of Windows paths to host files, finding the machine without being given its
// folder, and the command lines that must end in the usage text.
TEST_F(ZarvoMachineToolTest, PathShowAndUsageErrors) {
  std::string root = (dir_ / "m").string();
  ASSERT_EQ(Run({"create", root}).exit_code, 0);
  auto path = Run({"path", root, "c:\\users\\ALICE\\Desktop\\new.txt"});
  EXPECT_EQ(path.exit_code, 0) << path.err;
  EXPECT_EQ(path.out, root + "/drives/C/Users/alice/Desktop/new.txt\n");
  // Climbing above the drive's root is refused as a bad name and is not clamped to the root.
  auto outside = Run({"path", root, "C:\\..\\..\\etc"});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err,
            "zarvo-machine: map C:\\..\\..\\etc: The filename, directory name, or volume label syntax is "
            "incorrect.\n");

  // Without DIR the tool finds the machine it lies in.
  stdfs::path inside = stdfs::path(root) / "drives/C/Program Files/Tools/zarvo-machine";
  stdfs::create_directories(inside.parent_path());
  stdfs::copy_file(ZARVO_MACHINE_TOOL, inside);
  // Copied into a string because the pointer from getenv may not outlive the change to the
  // environment. The variable has to be gone during the run, so that only the tool's own location
  // can lead it to the machine.
  std::string saved = std::getenv(kMachineEnv) != nullptr ? std::getenv(kMachineEnv) : "";
  ::unsetenv(kMachineEnv);
  auto show = Run({"show"}, inside);
  if (!saved.empty()) ::setenv(kMachineEnv, saved.c_str(), 1);
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("root: " + root + "\n")) << show.out;
  EXPECT_NE(show.out.find("DESKTOP-SIM\\alice admin profile=C:\\Users\\alice"), std::string::npos) << show.out;

  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"create"}, {"create", root, "--consent", "maybe"}, {"create", root, "--user"},
           {"path", root}, {"reboot"}, {"create", root, "--logon", "alice", "--no-logon"},
           {"create", root, "--windows", "6"}, {"create", root, "--windows", "6.1.2.3"},
           {"create", root, "--windows", "6.x"}, {"create", root, "--windows", "6..1"}, {"create", root, "--windows"},
           {"hold", root}, {"hold", root, "C:\\x", "--as"}, {"hold", root, "C:\\x", "--share", "everything"},
           {"hold", root, "C:\\x", "--access", "none"}, {"hold", root, "C:\\x", "--access", "delete"}}) {
    auto o = Run(args);
    EXPECT_EQ(o.exit_code, 2) << testing::PrintToString(args);
    EXPECT_NE(o.err.find("usage:"), std::string::npos);
  }
}

// A hold that cannot be taken ends at once with the open's error (the
// scenario of a held file of Current holds one through the whole of it).
TEST_F(ZarvoMachineToolTest, HoldThatCannotBeTakenEndsWithTheOpensError) {
  std::string root = (dir_ / "m").string();
  ASSERT_EQ(Run({"create", root, "--user", "bob"}).exit_code, 0);
  auto missing = Run({"hold", root, "C:\\Users\\bob\\missing.txt", "--as", "bob"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "zarvo-machine: hold: open C:\\Users\\bob\\missing.txt: The system cannot find the file specified.\n");

  // Written through the host path, so the file is there before anything opens it by its Windows
  // name.
  std::ofstream(stdfs::path(root) / "drives/C/Users/Public/locked.txt") << "locked";
  // HoldExclusive takes no root, so this process has to name the machine through the environment
  // variable. The old value is put back once the child has finished.
  const std::string saved = std::getenv(kMachineEnv) != nullptr ? std::getenv(kMachineEnv) : "";
  ::setenv(kMachineEnv, root.c_str(), 1);
  auto locked = fs::HoldExclusive("C:\\Users\\Public\\locked.txt");
  ASSERT_TRUE(locked) << locked.error().Message();
  // The child offers to share everything, but the exclusive hold shares nothing, so the open still
  // fails. The hold must stay open until Run returns, or the child could take the file.
  auto held = Run({"hold", root, "C:\\Users\\Public\\locked.txt", "--as", "bob", "--share", "read,write,delete"});
  (void)locked->Close();
  if (saved.empty()) {
    ::unsetenv(kMachineEnv);
  } else {
    ::setenv(kMachineEnv, saved.c_str(), 1);
  }
  EXPECT_EQ(held.exit_code, 1);
  EXPECT_NE(held.err.find("being used by another process"), std::string::npos) << held.err;
  // Nothing may reach standard output, where a caller could mistake it for word that the hold was
  // taken.
  EXPECT_EQ(held.out, "");
}

// Follows one file through setting its access list and changing its owner, and compares the
// descriptor text after each step.
TEST_F(ZarvoMachineToolTest, AclShowsSetsAndTakesOwnershipWhateverTheDescriptorSays) {
  std::string root = (dir_ / "m").string();
  ASSERT_EQ(Run({"create", root, "--user", "alice", "--user", "bob", "--admin", "alice"}).exit_code, 0);
  auto shown = Run({"acl", "show", root, "c:\\programdata"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // In this SDDL text SYSTEM is the owner and P blocks inheritance from above. The CO entry is
  // inherit-only (IO): it has no effect on the folder itself and serves as the pattern for an
  // entry that names the owner of whatever is created below.
  EXPECT_EQ(shown.out, "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)\n");

  // What an attacker would plant: a program anyone may replace, owned by bob.
  const stdfs::path app = stdfs::path(root) / "drives/C/Program Files/Zarvo/app.exe";
  stdfs::create_directories(app.parent_path());
  std::ofstream(app) << "app";
  const std::string path = "C:\\Program Files\\Zarvo\\app.exe";
  EXPECT_EQ(Run({"acl", "set", root, path, "D:P(D;;SD;;;SY)"}).exit_code, 0);
  // The descriptor set just before is protected and holds a single deny entry, so it grants nobody
  // anything; replacing it still has to work. The new text has no P, so the parent's entries come
  // back, marked ID, after the explicit one.
  EXPECT_EQ(Run({"acl", "set", root, path, "D:(A;;FA;;;BU)"}).exit_code, 0) << "a deny for SYSTEM stops no operator";
  // Program Files' creator-owner entry gives the file's owner full control.
  EXPECT_EQ(Run({"acl", "show", root, path}).out,
            "O:SYD:AI(A;;FA;;;BU)(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;GA;;;SY)\n");
  EXPECT_EQ(Run({"acl", "takeown", root, path, "--as", "bob"}).exit_code, 0);
  // The new owner shows up in two places: after O:, and in the last inherited entry, which named
  // SY while SYSTEM was the owner. That entry is therefore worked out again when the owner
  // changes. The middle of the account's SID is not fixed, so only the text around it is compared.
  auto owned = Run({"acl", "show", root, path}).out;
  EXPECT_TRUE(owned.starts_with("O:S-1-5-21-") &&
              owned.find("-1002D:AI(A;;FA;;;BU)(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;GA;;;S-1-5-21-") !=
                  std::string::npos &&
              owned.ends_with("-1002)\n"))
      << owned;
  EXPECT_EQ(Run({"acl", "takeown", root, path}).out, "");
  // "O:BAD:" reads as owner BA followed by the start of the access list, D:.
  EXPECT_TRUE(Run({"acl", "show", root, path}).out.starts_with("O:BAD:")) << "Administrators by default";

  // Pairs a command line with its exit code: 1 when the command is well formed but cannot be
  // carried out, 2 when the command line itself is wrong.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // A missing file, an unknown entry type X and an unknown account give 1. A missing path argument
  // and the unknown option --for give 2.
  for (const auto& c : {Case{{"acl", "show", root, "C:\\missing"}, 1}, Case{{"acl", "set", root, path, "D:(X;;FA;;;BU)"}, 1},
                        Case{{"acl", "takeown", root, path, "--as", "nobody"}, 1}, Case{{"acl", "show", root}, 2},
                        Case{{"acl", "takeown", root, path, "--for", "bob"}, 2}}) {
    auto o = Run(c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << testing::PrintToString(c.args) << o.err;
  }
}

TEST_F(ZarvoMachineToolTest, RebootPrintsTheDeletedPaths) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\Old\\a.txt", "a");
  // Recording a delete for the next reboot is refused unless the caller is elevated or SYSTEM.
  machine.RunAs(kSystemSid, false);
  // The file has to be recorded before its folder. The reboot works in recorded order and removes
  // folders with rmdir, so in the reverse order C:\Old would still hold a.txt at its turn and
  // would be left behind.
  ASSERT_TRUE(fs::MoveFileDelayUntilReboot("C:\\Old\\a.txt"));
  ASSERT_TRUE(fs::MoveFileDelayUntilReboot("C:\\Old"));
  auto reboot = Run({"reboot", machine.Root().string()});
  EXPECT_EQ(reboot.exit_code, 0) << reboot.err;
  // The output lists what was really deleted, in the order it happened, with the paths in Windows
  // form.
  EXPECT_EQ(reboot.out, "C:\\Old\\a.txt\nC:\\Old\n");
  EXPECT_FALSE(stdfs::exists(machine.Host("C:\\Old")));
  // The fixture's folder has no machine.json, so the reboot stops before it touches anything.
  EXPECT_EQ(Run({"reboot", dir_.string()}).exit_code, 1) << "not a machine";
}

// Installs the older client for two users and checks the names it leaves on disk, then the
// requests that must fail.
TEST_F(ZarvoMachineToolTest, OldClientInstallUsesTheBrandsNamesAndScriptsTheUninstaller) {
  testing_support::ScratchMachine machine({.users = {"alice", "bob"}});
  const std::string root = machine.Root().string();
  auto installed = Run({"oldclient", "install", root, "--brand", "vusk", "--user", "alice", "--user", "bob",
                        "--local", "bob", "--exit-code", "1"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  // The first line is the install folder and the next starts with the process id. The id varies,
  // so only the text up to it is compared.
  EXPECT_TRUE(installed.out.starts_with("C:\\Program Files (x86)\\Vusk Cloud\npid ")) << installed.out;
  // The number given with --exit-code is stored as plain text beside the uninstaller.
  EXPECT_EQ(machine.ReadFile("C:\\Program Files (x86)\\Vusk Cloud\\unins000.exe.exitcode"), "1");
  EXPECT_TRUE(stdfs::exists(machine.Host("C:\\Users\\bob\\AppData\\Local\\Vusk")));
  // The Start Menu folder spells the brand in capitals while the install folder does not, so the
  // two names cannot be built from one string.
  EXPECT_TRUE(stdfs::is_directory(machine.Host("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\VUSK Cloud")));

  // A brand without an older client and an unknown user are failures of the operation, with code
  // 1; an exit code that is not a number and an unknown subcommand are usage errors, with code 2.
  EXPECT_EQ(Run({"oldclient", "install", root, "--brand", "zembra"}).exit_code, 1) << "no older client";
  EXPECT_EQ(Run({"oldclient", "install", root, "--user", "mallory"}).exit_code, 1) << "no such user";
  EXPECT_EQ(Run({"oldclient", "install", root, "--exit-code", "x"}).exit_code, 2);
  EXPECT_EQ(Run({"oldclient", "remove", root}).exit_code, 2);
}

}  // namespace
}  // namespace platform::machine
