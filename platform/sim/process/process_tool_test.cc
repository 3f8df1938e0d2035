// zarvo-machine's account, logon, logoff, service, run and ps commands,
// through the real executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/process.h"
#include "testing/wait_for.h"

// POSIX leaves this declaration to the program. It is passed on so that the tool inherits the
// test's own environment.
extern char** environ;

namespace platform::process {
namespace {

constexpr const char* kApp = "C:\\Tools\\app.exe";
constexpr const char* kService = "C:\\Tools\\svc.exe";

// The exit code stays -1 if the tool could not be started or was ended by a signal, so such a run
// matches none of the codes 0, 1 and 2 that the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// The tool runs as a separate process, so tests see its effects through its output and through
// what it leaves in the machine's folder, which they read again after each run.
class ProcessToolTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override {
    Install(ZARVO_FAKE_PROCESS, kApp);
    Install(ZARVO_FAKE_SERVICE, kService);
  }

  // Runs zarvo-machine in the host folder `cwd` (by default the test's own);
  // "DIR" in `args` stands for the machine's root.
  Outcome Tool(std::vector<std::string> args, const std::filesystem::path& cwd = {}) const {
    // posix_spawn takes pointers to mutable characters, so the path is copied into a string that
    // lives until the call is over.
    std::string exe = ZARVO_MACHINE_TOOL;
    std::vector<char*> argv{exe.data()};
    // The pointers in argv refer into args itself, which is a by-value parameter and is not
    // resized. "DIR" has to be replaced before the pointer is taken, since the assignment may move
    // the text.
    for (auto& a : args) {
      if (a == "DIR") a = machine_.Root().string();
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Both streams go to files that are truncated on each run. The tool therefore cannot block on
    // a full pipe while the test sits in waitpid.
    auto out = machine_.Root() / "tool.out", err = machine_.Root() / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder changes in the child alone; the test's own current directory stays as it was.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome o;
    pid_t pid = 0;
    // posix_spawn returns an error number directly, with 0 for success, and sets pid only then.
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ostringstream out_text, err_text;
    // The tool has ended by now, so the files are complete. An empty file merely leaves the text
    // empty.
    out_text << std::ifstream(out).rdbuf();
    err_text << std::ifstream(err).rdbuf();
    o.out = out_text.str();
    o.err = err_text.str();
    return o;
  }
};

TEST_F(ProcessToolTest, AccountsAreAddedLoggedOnAndOff) {
  auto added = Tool({"account", "add", "DIR", "carol", "--admin"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // The account was written by another process, so the machine is loaded anew from its folder.
  auto info = machine::Load(machine_.Root());
  ASSERT_TRUE(info);
  const auto* carol = info->FindAccountByName("carol");
  ASSERT_NE(carol, nullptr);
  EXPECT_TRUE(carol->admin);
  EXPECT_EQ(added.out, carol->sid + "\n");
  // A valid command that fails, here for a name already taken, exits with 1; a malformed one, here
  // without its subcommand, exits with 2.
  EXPECT_EQ(Tool({"account", "add", "DIR", "carol"}).exit_code, 1);
  EXPECT_EQ(Tool({"account", "DIR", "carol"}).exit_code, 2);

  auto logon = Tool({"logon", "DIR", "carol"});
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  // The tool prints the number of the new session. Logging off removes it again, which leaves one
  // session on the machine.
  EXPECT_EQ(logon.out, "2\n");
  EXPECT_EQ(Tool({"logoff", "DIR", "carol"}).exit_code, 0);
  EXPECT_EQ(machine::Load(machine_.Root())->sessions.size(), 1U);
  auto unknown = Tool({"logon", "DIR", "nobody"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("No mapping between account names"), std::string::npos) << unknown.err;
}

TEST_F(ProcessToolTest, RunStartsAsTheAccountAndPrintsTheExitCode) {
  auto ran = Tool({"run", "DIR", "--as", "bob", "--", kApp, "two words", "--exit", "5"});
  // The tool's own exit code tells whether the start worked; the program's code, 5 here, appears
  // only in the printed text.
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, "exit code: 5\n");
  auto calls = Calls(kApp);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0]["env"]["ZARVO_SID"], bob_);
  EXPECT_EQ(calls[0]["env"]["ZARVO_ELEVATED"], "0");
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"two words", "--exit", "5"}));
  EXPECT_EQ(Launches().size(), 1U);

  auto denied = Tool({"run", "DIR", "--as", "bob", "--elevated", "--", kApp});
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_NE(denied.err.find("not an administrator"), std::string::npos) << denied.err;
  auto system = Tool({"run", "DIR", "--as", "SYSTEM", "--", kApp});
  ASSERT_EQ(system.exit_code, 0) << system.err;
  // The last record is the one of the run just made. SYSTEM gets session 0.
  EXPECT_EQ(Calls(kApp).back()["env"]["ZARVO_SID"], machine::kSystemSid);
  EXPECT_EQ(Calls(kApp).back()["env"]["ZARVO_SESSION"], "0");
  EXPECT_EQ(Tool({"run", "DIR", "--as", "bob"}).exit_code, 2);
}

TEST_F(ProcessToolTest, RunStartsAHostProgramAsTheAccountWithItsProfileForHome) {
  // An interpreter of the host and a script beside the operator, as an
  // outside client would be tried on the machine.
  const auto outside = machine_.Root().parent_path() / (machine_.Root().filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  // The temporary stream is closed at the end of this statement, so the script is fully written
  // before the tool runs it. The raw string keeps the backslash at the line end, which lets the
  // shell join the list of names.
  std::ofstream(outside / "client.sh") << R"sh(for name in ZARVO_MACHINE ZARVO_SID ZARVO_ELEVATED USERPROFILE \
    HOMEDRIVE HOMEPATH HOME XDG_CONFIG_HOME; do
  printenv "$name" | sed "s/^/$name=/" || echo "$name="
done
echo "cwd=$(pwd -P)"
echo "args=$*"
echo state > "$HOME/.client-state"
exit 3
)sh";
  // "client.sh" is a relative name and is found only because the tool, and the program it starts,
  // run in the outside folder.
  auto ran = Tool({"run", "DIR", "--as", "bob", "--", "/bin/sh", "client.sh", "two words"}, outside);
  // The path is resolved before the folder is deleted, as canonical fails on a missing path.
  // Deleting comes before the assertions so that a failure leaves no folder behind.
  std::filesystem::path real_outside = std::filesystem::canonical(outside);
  std::filesystem::remove_all(outside);
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const auto profile = std::filesystem::canonical(machine_.Host("C:\\Users\\bob"));
  const auto root = std::filesystem::canonical(machine_.Root());
  // The tool's exit code line follows the program's own output. USERPROFILE keeps the Windows
  // form, while HOME is the host path of the same folder, which a host program can open.
  EXPECT_EQ(ran.out, "ZARVO_MACHINE=" + root.string() + "\n" + "ZARVO_SID=" + bob_ + "\n" +
                         "ZARVO_ELEVATED=0\n"
                         "USERPROFILE=C:\\Users\\bob\n"
                         "HOMEDRIVE=C:\n"
                         "HOMEPATH=\\Users\\bob\n"
                         "HOME=" + profile.string() + "\n" +
                         "XDG_CONFIG_HOME=\n"
                         "cwd=" + real_outside.string() + "\n" +
                         "args=two words\n"
                         "exit code: 3\n");
  EXPECT_TRUE(std::filesystem::exists(profile / ".client-state")) << "its home is the account's profile";

  auto launch = Launches().back();
  EXPECT_EQ(launch["exe"], "/bin/sh");
  EXPECT_EQ(launch["host_program"], true);
  EXPECT_EQ(launch["sid"], bob_);
  EXPECT_EQ(launch["args"], nlohmann::json({"client.sh", "two words"}));
}

TEST_F(ProcessToolTest, RunTakesAHostPathOnTheMachinesDriveAsItsWindowsImage) {
  // The host path of a file on the machine's drive is turned back into its Windows path, so the
  // journal shows C:\Tools\app.exe and has no host_program entry.
  auto ran = Tool({"run", "DIR", "--as", "bob", "--", machine_.Host(kApp).string(), "--exit", "4"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, "exit code: 4\n");
  auto launch = Launches().back();
  EXPECT_EQ(launch["exe"], kApp);
  EXPECT_FALSE(launch.contains("host_program"));
  // A program of the machine sees the profile as its home, in Windows' terms,
  // whatever the operator's own HOME is.
  auto env = Calls(kApp).back()["env"];
  EXPECT_EQ(env["HOME"], "C:\\Users\\bob");
  EXPECT_EQ(env["HOMEDRIVE"], "C:");
  EXPECT_EQ(env["HOMEPATH"], "\\Users\\bob");
}

TEST_F(ProcessToolTest, RunRefusesHostFilesThatAreNoPrograms) {
  // The file lies beside the machine's root, not under it, so it counts as a host file and not as
  // an image of the machine.
  const auto text = machine_.Root().parent_path() / (machine_.Root().filename().string() + "-notes.txt");
  std::ofstream(text) << "just words\n";
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent/client", "The system cannot find the file specified."},
      {text.string(), "is not a valid Win32 application."},
      {"/usr", "Access is denied."},
  };
  // These checks do not stop the test, so each case is tried and the removal of the text file
  // below is still reached.
  for (const auto& c : cases) {
    auto ran = Tool({"run", "DIR", "--as", "bob", "--", c.program});
    EXPECT_EQ(ran.exit_code, 1) << c.program;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << c.program << ": " << ran.err;
  }
  std::filesystem::remove(text);
  EXPECT_TRUE(Launches().empty());
}

TEST_F(ProcessToolTest, ProgramsOnTheMachineCannotStartAHostPath) {
  // The same text from a program is a path of the machine's current drive.
  auto started = CreateProcess("/bin/sh", "/bin/sh -c true");
  ASSERT_FALSE(started);
  // The drive has no \bin folder, hence path not found rather than file not found. The run command
  // accepts the same text as a host program, but CreateProcess does not.
  EXPECT_EQ(started.error().Code(), kErrorPathNotFound) << started.error().Message();
}

TEST_F(ProcessToolTest, ServicesAreListedStartedStoppedAndProcessesShown) {
  auto added = Tool({"service", "add", "DIR", "Svc", kService, "--exit-code", "4"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(Tool({"service", "add", "DIR", "svc", kService}).exit_code, 1) << "names ignore letter case";
  auto listed = Tool({"service", "list", "DIR"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The service has not run yet, so its pid and both exit values are 0; the 4 is just one of its
  // stored arguments. The exact match also shows that the rejected "svc" added no second line.
  EXPECT_EQ(listed.out, "Svc STOPPED pid=0 exit=0/0 image=C:\\Tools\\svc.exe args=[--exit-code 4]\n");

  ASSERT_EQ(Tool({"service", "add", "DIR", "Plain", kService}).exit_code, 0);
  auto started = Tool({"service", "start", "DIR", "plain"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  // The start returns while the service may still report START_PENDING.
  std::string listing;
  // Each poll stores its output in listing, so a timeout reports the last state seen.
  EXPECT_TRUE(testing_support::WaitFor(
      [&] { return (listing = Tool({"service", "list", "DIR"}).out).find("Plain RUNNING") != std::string::npos; },
      std::chrono::seconds(30)))
      << listing;
  auto stopped = Tool({"service", "stop", "DIR", "Plain"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  // Here nothing is polled: the stop command is expected to return once the service has reported
  // STOPPED.
  EXPECT_NE(Tool({"service", "list", "DIR"}).out.find("Plain STOPPED"), std::string::npos);
  EXPECT_EQ(Tool({"service", "stop", "DIR", "Plain"}).exit_code, 1) << "not running";
  EXPECT_EQ(Tool({"service", "start", "DIR", "Nope"}).exit_code, 1) << "no such service";

  auto sleeper = StartProcessAs(machine_.Root(), {bob_, false, 0}, kApp, "app.exe --sleep-forever");
  ASSERT_TRUE(sleeper);
  auto ps = Tool({"ps", "DIR"});
  ASSERT_EQ(ps.exit_code, 0) << ps.err;
  // The pid is right-aligned to seven places and followed by a blank. Pid 123 is thus sought with
  // four blanks before it and cannot match the end of 4123.
  auto at = ps.out.find(fmt::format("{:>7} ", sleeper->pid));
  ASSERT_NE(at, std::string::npos) << ps.out;
  // The text is cut at the end of this row, so the account and image must stand beside this pid
  // and not in another process's row.
  auto line = ps.out.substr(at, ps.out.find('\n', at) - at);
  EXPECT_NE(line.find("DESKTOP-SIM\\bob"), std::string::npos) << line;
  EXPECT_NE(line.find(kApp), std::string::npos) << line;
}

}  // namespace
}  // namespace platform::process
