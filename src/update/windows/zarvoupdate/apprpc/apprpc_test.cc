// The client against the real stand-in application on a simulated machine:
// alice (the console user, running the test) and bob, each with an
// application of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"

namespace apprpc {
namespace {

namespace proc = platform::process;
using namespace std::chrono_literals;

constexpr std::string_view kAliceDir = "C:\\Users\\alice\\AppData\\Roaming\\Brand\\ServiceDiscovery";
constexpr std::string_view kBobDir = "C:\\Users\\bob\\AppData\\Roaming\\Brand\\ServiceDiscovery";
constexpr std::string_view kApp = "C:\\Tools\\fake_desktop_app.exe";
constexpr std::string_view kSleeper = "C:\\Tools\\fake_process.exe";

// GoogleTest builds a new fixture for each test, so each one starts on its own scratch machine
// with no discovery records and an empty call log.
class AppRpcTest : public ::testing::Test {
 protected:
  AppRpcTest() {
    machine_.InstallProgram(ZARVO_FAKE_DESKTOP_APP, kApp);
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, kSleeper);
  }

  // The look-up result is dereferenced directly, so name must be one of the accounts that machine_
  // is created with.
  [[nodiscard]] std::string Sid(std::string_view name) const {
    return platform::machine::Load(machine_.Root())->FindAccountByName(std::string(name))->sid;
  }
  // Host maps the simulated folder to a path std::filesystem can use; the servicediscovery calls
  // take the simulated path instead.
  [[nodiscard]] std::filesystem::path Record(std::string_view dir) const {
    return machine_.Host(dir) / "windowsapp";
  }

  // Starts the application as `user` with its record in `dir`; returns once
  // the record is published.
  // With `from_registry`, the application finds `dir` through the user's
  // discovery key.
  proc::ProcessInformation StartApp(std::vector<std::string> flags, std::string_view user = "alice",
                                    std::string_view dir = kAliceDir, bool from_registry = false) {
    std::vector<std::string> args{std::string(kApp), "--calls", calls_.string()};
    // Without the flag the application has to find its folder itself, which is what the discovery
    // key test needs.
    if (!from_registry) args.insert(args.end(), {"--discovery-dir", std::string(dir)});
    args.insert(args.end(), flags.begin(), flags.end());
    auto started = proc::StartProcessAs(machine_.Root(), {Sid(user), false, 1}, kApp, proc::BuildCommandLine(args));
    if (!started) throw std::runtime_error(started.error().Message());
    // The client learns the port from the record alone, so a test may not go on before it exists.
    // Existence is all that is checked: a record left by an earlier application in the same folder
    // would end the wait at once, so that application must have exited and removed it first.
    if (!testing_support::WaitFor([&] { return std::filesystem::exists(Record(dir)); }, 10s)) {
      throw std::runtime_error("the application published no record");
    }
    return std::move(*started);
  }

  [[nodiscard]] servicediscovery::Service ReadRecord(std::string_view dir) const {
    std::ifstream in(Record(dir));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return servicediscovery::Decode(text).value();
  }
  // Goes through the product's own Encode and SafeReplaceFile, so the record is well formed and a
  // refusal can only come from its pid and port. An ASSERT here returns from this method, not from
  // the test that called it.
  void WriteRecord(std::string_view dir, std::int64_t pid, std::int64_t port) const {
    std::filesystem::create_directories(machine_.Host(dir));
    ASSERT_TRUE(servicediscovery::SafeReplaceFile(fmt::format("{}\\windowsapp", dir),
                                                  servicediscovery::Encode({"windowsapp", pid, port})));
  }

  // One JSON object per line, in file order; comparing the whole list therefore checks the order
  // of the calls and that there were no extra ones.
  [[nodiscard]] std::vector<nlohmann::json> Calls() const {
    std::vector<nlohmann::json> calls;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }

  [[nodiscard]] errors::Result<Client> AliceClient() const { return NewWithDatadir(kAliceDir, Sid("alice")); }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {}}};
  // Must stay below machine_: members are initialised in declaration order and this one asks
  // machine_ for its root.
  const std::filesystem::path calls_ = machine_.Root() / "calls.jsonl";
};

TEST_F(AppRpcTest, CallsReachTheAppWithTheirRequestsAndVersionIsAnswered) {
  StartApp({"--version", "7.1.2.3"});
  auto client = AliceClient();
  ASSERT_TRUE(client) << client.error().Message();

  EXPECT_EQ(client->Version().value(), "7.1.2.3");
  EXPECT_TRUE(client->NewVersionAvailable("2.0.0.1"));
  EXPECT_TRUE(client->NewZarvoUpdateVersionAvailable("3.0.0.2"));
  EXPECT_TRUE(client->VersionCheckCompleted("2.0.0.1", true));
  EXPECT_TRUE(client->DoProtocolProxy("zarvo://open?x=1"));
  EXPECT_TRUE(client->NotifyStartupPreference(true));
  auto folder = client->GetShellFolderInfo();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->name, "Sync");

  // Some client methods reach the application under another name: Version as GetVersion,
  // DoProtocolProxy as ProtocolInvoke, NotifyStartupPreference as StartupPreference and
  // GetShellFolderInfo as GetSyncFolderInfo. Calls without arguments are logged with an empty
  // object, not null.
  const std::vector<nlohmann::json> expected{
      {{"method", "GetVersion"}, {"request", nlohmann::json::object()}},
      {{"method", "NewVersionAvailable"}, {"request", {{"Version", "2.0.0.1"}}}},
      {{"method", "NewZarvoUpdateVersionAvailable"}, {"request", {{"Version", "3.0.0.2"}}}},
      {{"method", "VersionCheckCompleted"}, {"request", {{"Version", "2.0.0.1"}, {"HasNewVersion", true}}}},
      {{"method", "ProtocolInvoke"}, {"request", {{"Message", "zarvo://open?x=1"}}}},
      {{"method", "StartupPreference"}, {"request", {{"enabled", true}}}},
      {{"method", "GetSyncFolderInfo"}, {"request", nlohmann::json::object()}},
  };
  EXPECT_EQ(Calls(), expected);
}

TEST_F(AppRpcTest, NewFindsTheRunningUsersAppThroughTheirDiscoveryKey) {
  EXPECT_FALSE(New());  // no discovery key yet

  namespace reg = platform::registry;
  auto key = reg::Key::CreateKey(reg::HKCU, servicediscovery::KeyPath(), reg::KEY_ALL_ACCESS);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->first.SetStringValue("DataDir", kAliceDir));
  // The key now leads to a folder, but no record is in it, so the failure is the one callers can
  // recognise as "not running".
  EXPECT_TRUE(New().error().Is(kErrNoRunningApp));

  // Application and client now have to meet in the same folder through the key alone.
  StartApp({"--version", "4.3.2.1"}, "alice", kAliceDir, /*from_registry=*/true);
  auto client = New();
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->Version().value_or(""), "4.3.2.1");
}

TEST_F(AppRpcTest, QueryShutdownGivesTheAnswerAndLogsIt) {
  struct Case {
    std::vector<std::string> flags;
    bool ok, force;
    std::string line;
  };
  // The logged text leaves out fields that are false: with both false nothing follows the colon,
  // and with ok true and force false only "Ok: true" is printed.
  const std::vector<Case> cases{
      {{}, false, false, "QueryShutdown: "},
      {{"--query-ok"}, true, false, "QueryShutdown: Ok: true"},
      {{"--query-ok", "--query-force"}, true, true, "QueryShutdown: Ok: true Force: true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto app = StartApp(c.flags);
    // Starts anew in each case and before the client is made, so the comparison below also shows
    // that making the client logs nothing.
    logger::Capture log;
    auto client = AliceClient();
    ASSERT_TRUE(client) << client.error().Message();
    auto answer = client->QueryShutdown();
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(*answer, std::pair(c.ok, c.force));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    // Ends this case's application, so that its record is gone before StartApp waits for the next
    // one in the same folder.
    ASSERT_TRUE(client->Shutdown());
    EXPECT_EQ(proc::WaitForSingleObject(app.process, 5000).value_or(0), proc::kWaitObject0);
  }
}

TEST_F(AppRpcTest, ShutdownIsAnsweredTheAppExitsAndTheClientIsClosed) {
  auto app = StartApp({"--was-active"});
  auto client = AliceClient();
  ASSERT_TRUE(client) << client.error().Message();

  // A failed call reads as false here and so cannot pass for the expected true.
  EXPECT_EQ(client->Shutdown().value_or(false), true);
  EXPECT_EQ(proc::WaitForSingleObject(app.process, 5000).value_or(0), proc::kWaitObject0);
  // The fallback of 1 keeps an exit code that cannot be read from passing as a clean exit.
  EXPECT_EQ(proc::GetExitCodeProcess(app.process).value_or(1), 0u);
  // Shutdown closes the client once it is answered, so this call fails inside the client for want
  // of a stub, without reaching the network.
  EXPECT_FALSE(client->Version());
  EXPECT_FALSE(std::filesystem::exists(Record(kAliceDir)));
}

TEST_F(AppRpcTest, AFailedCallGivesTheStatusAndLeavesTheConnectionOpen) {
  StartApp({"--fail", "Shutdown"});
  auto client = AliceClient();
  ASSERT_TRUE(client);
  auto shutdown = client->Shutdown();
  ASSERT_FALSE(shutdown);
  // The code name comes from the client's own table and the description from the application.
  EXPECT_EQ(shutdown.error().Message(), "rpc error: code = Internal desc = told to fail");
  // The client closes itself only after an answered Shutdown, so after a refused one the same
  // connection still serves calls.
  EXPECT_TRUE(client->Version());
}

TEST_F(AppRpcTest, ARecordNotNamingItsUsersListenerMeansNoRunningApp) {
  auto alice_app = StartApp({});
  // Read now, because the cases below overwrite this record while the application keeps listening.
  const auto alice_port = ReadRecord(kAliceDir).port;
  auto bob_app = StartApp({}, "bob", kBobDir);
  const auto bob = ReadRecord(kBobDir);
  const std::vector<std::string> sleep{std::string(kSleeper), "--sleep-forever"};
  auto other = proc::CreateProcess(kSleeper, proc::BuildCommandLine(sleep)).value();

  struct Case {
    std::string name;
    std::int64_t pid, port;
  };
  // Each row fails one check of UsersListener. In the first and third the listener on the port has
  // another pid than the record; in the second the pid matches but the process runs as bob; in the
  // fourth port 0 is out of range before any look-up.
  const std::vector<Case> cases{
      {"another process of the user, the app's port", other.pid, alice_port},
      {"another user's app and its port", bob.pid, bob.port},
      {"the app, another user's port", alice_app.pid, bob.port},
      {"the app, no port", alice_app.pid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord(kAliceDir, c.pid, c.port);
    auto client = AliceClient();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().Is(kErrNoRunningApp));
  }
  // bob's own record does name his application.
  machine_.RunAs("S-1-5-18", true);
  // Making a client does not connect, so success here means that the record, the listener and its
  // user agree. The next line changes nothing but the sid and has to fail.
  EXPECT_TRUE(NewWithDatadir(kBobDir, Sid("bob")));
  EXPECT_FALSE(NewWithDatadir(kBobDir, Sid("alice")));
}

TEST_F(AppRpcTest, ADeadAppMeansNoRunningAppAndItsRecordIsRemoved) {
  auto app = StartApp({});
  // A terminated application gets no chance to remove its record. The check that the record is
  // still there makes its later absence the work of the client's look-up.
  ASSERT_TRUE(proc::TerminateProcess(app.process, 1));
  ASSERT_EQ(proc::WaitForSingleObject(app.process, 5000).value_or(0), proc::kWaitObject0);
  ASSERT_TRUE(std::filesystem::exists(Record(kAliceDir)));

  auto client = AliceClient();
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Is(kErrNoRunningApp));
  EXPECT_EQ(client.error().Message(), "No running windowsapp");
  EXPECT_FALSE(std::filesystem::exists(Record(kAliceDir)));
}

TEST_F(AppRpcTest, NoRecordMeansNoRunningAppAndABadSidIsRefused) {
  EXPECT_TRUE(AliceClient().error().Is(kErrNoRunningApp));
  // The sid is validated before the folder is looked at, so a malformed one gives its own error
  // and is not mistaken for an application that is not running.
  auto bad = NewWithDatadir(kAliceDir, "S-1-5-21-1\\..\\x");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().Is(kErrNoRunningApp));
}

TEST_F(AppRpcTest, ACallThatIsNotAnsweredInTimeFailsAtItsDeadline) {
  // The bounds below depend on this value: the application answers after 30 s, beyond both the 300
  // ms set here and the default 10 s, so only the elapsed time tells which deadline ended the
  // call.
  static_assert(kCallTimeout == 10s);
  StartApp({"--delay-ms", "30000"});
  auto client = AliceClient();
  ASSERT_TRUE(client);
  client->SetCallTimeout(300ms);
  const auto start = std::chrono::steady_clock::now();
  auto version = client->Version();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().Message(), "rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, kCallTimeout) << "the deadline set, not the default one, ended the call";
}

}  // namespace
}  // namespace apprpc
