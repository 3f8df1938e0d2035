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
#include "process/process_test_fixture.h"
#include "simcontrol/process.h"
#include "testing/wait_for.h"

extern char** environ;

namespace platform::process {
namespace {

constexpr const char* kApp = "C:\\Tools\\app.exe";
constexpr const char* kService = "C:\\Tools\\svc.exe";

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

class ProcessToolTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override {
    Install(ZARVO_FAKE_PROCESS, kApp);
    Install(ZARVO_FAKE_SERVICE, kService);
  }

  // Runs zarvo-machine; "DIR" in `args` stands for the machine's root.
  Outcome Tool(std::vector<std::string> args) const {
    std::string exe = ZARVO_MACHINE_TOOL;
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) {
      if (a == "DIR") a = machine_.Root().string();
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    auto out = machine_.Root() / "tool.out", err = machine_.Root() / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome o;
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ostringstream out_text, err_text;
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
  auto info = machine::Load(machine_.Root());
  ASSERT_TRUE(info);
  const auto* carol = info->FindAccountByName("carol");
  ASSERT_NE(carol, nullptr);
  EXPECT_TRUE(carol->admin);
  EXPECT_EQ(added.out, carol->sid + "\n");
  EXPECT_EQ(Tool({"account", "add", "DIR", "carol"}).exit_code, 1);
  EXPECT_EQ(Tool({"account", "DIR", "carol"}).exit_code, 2);

  auto logon = Tool({"logon", "DIR", "carol"});
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(logon.out, "2\n");
  EXPECT_EQ(Tool({"logoff", "DIR", "carol"}).exit_code, 0);
  EXPECT_EQ(machine::Load(machine_.Root())->sessions.size(), 1U);
  auto unknown = Tool({"logon", "DIR", "nobody"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("No mapping between account names"), std::string::npos) << unknown.err;
}

TEST_F(ProcessToolTest, RunStartsAsTheAccountAndPrintsTheExitCode) {
  auto ran = Tool({"run", "DIR", "--as", "bob", "--", kApp, "two words", "--exit", "5"});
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
  EXPECT_EQ(Calls(kApp).back()["env"]["ZARVO_SID"], machine::kSystemSid);
  EXPECT_EQ(Calls(kApp).back()["env"]["ZARVO_SESSION"], "0");
  EXPECT_EQ(Tool({"run", "DIR", "--as", "bob"}).exit_code, 2);
}

TEST_F(ProcessToolTest, ServicesAreListedStartedStoppedAndProcessesShown) {
  auto added = Tool({"service", "add", "DIR", "Svc", kService, "--exit-code", "4"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(Tool({"service", "add", "DIR", "svc", kService}).exit_code, 1) << "names ignore letter case";
  auto listed = Tool({"service", "list", "DIR"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "Svc STOPPED pid=0 exit=0/0 image=C:\\Tools\\svc.exe args=[--exit-code 4]\n");

  ASSERT_EQ(Tool({"service", "add", "DIR", "Plain", kService}).exit_code, 0);
  auto started = Tool({"service", "start", "DIR", "plain"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  // The start returns while the service may still report START_PENDING.
  std::string listing;
  EXPECT_TRUE(testing_support::WaitFor(
      [&] { return (listing = Tool({"service", "list", "DIR"}).out).find("Plain RUNNING") != std::string::npos; },
      std::chrono::seconds(30)))
      << listing;
  auto stopped = Tool({"service", "stop", "DIR", "Plain"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_NE(Tool({"service", "list", "DIR"}).out.find("Plain STOPPED"), std::string::npos);
  EXPECT_EQ(Tool({"service", "stop", "DIR", "Plain"}).exit_code, 1) << "not running";
  EXPECT_EQ(Tool({"service", "start", "DIR", "Nope"}).exit_code, 1) << "no such service";

  auto sleeper = StartProcessAs(machine_.Root(), {bob_, false, 0}, kApp, "app.exe --sleep-forever");
  ASSERT_TRUE(sleeper);
  auto ps = Tool({"ps", "DIR"});
  ASSERT_EQ(ps.exit_code, 0) << ps.err;
  auto at = ps.out.find(fmt::format("{:>7} ", sleeper->pid));
  ASSERT_NE(at, std::string::npos) << ps.out;
  auto line = ps.out.substr(at, ps.out.find('\n', at) - at);
  EXPECT_NE(line.find("DESKTOP-SIM\\bob"), std::string::npos) << line;
  EXPECT_NE(line.find(kApp), std::string::npos) << line;
}

}  // namespace
}  // namespace platform::process
