// The discovery key: written by a program on the simulated machine's drive
// (the key names that program), read by New.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"

namespace servicediscovery {
namespace {

namespace proc = platform::process;
namespace reg = platform::registry;

constexpr std::string_view kUpdater = "C:\\Program Files\\Brand\\ZarvoUpdate.exe";
constexpr std::string_view kAliceDir = "C:\\Users\\alice\\AppData\\Roaming\\Brand\\ServiceDiscovery";
constexpr std::string_view kBobDir = "C:\\Users\\bob\\AppData\\Roaming\\Brand\\ServiceDiscovery";

// Fixture that writes the key from a separate installed program, because WriteKey stores the path
// of the process it runs in. The test process then reads the key back or calls New.
class DiscoveryKeyTest : public ::testing::Test {
 protected:
  DiscoveryKeyTest() {
    machine_.InstallProgram(ZARVO_DISCOVERY_TOOL, kUpdater);
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    // bob is logged on too, so his hive is loaded.
    if (auto logged_on = platform::security::Logon(machine_.Root(), "bob"); !logged_on) {
      ADD_FAILURE() << logged_on.error().Message();
    }
  }

  // What one run of the program left behind: its exit code and the text it wrote to the result
  // file.
  struct Run {
    // 99 stands for no exit code at all, which keeps a program that did not start apart from one
    // that returned 1 for a refusal.
    std::uint32_t exit_code = 99;
    std::string result;
  };
  // Runs the updater stand-in with `args` as `sid` (elevated as asked).
  Run RunUpdater(const std::string& sid, bool elevated, std::vector<std::string> args) const {
    const auto result_file = machine_.Root() / "result.txt";
    // The program gets its own path first, then the host path of the result file, then the command
    // and its operands.
    args.insert(args.begin(), {std::string(kUpdater), result_file.string()});
    proc::StartOptions options;
    // Without waiting, the result file could be read before the program had written it, and there
    // would be no exit code yet.
    options.wait = true;
    auto ran = proc::StartProcessAs(machine_.Root(), {sid, elevated, sid == alice_ ? 1U : 0U}, kUpdater,
                                    proc::BuildCommandLine(args), options);
    // The start error goes into the result, so a test's ASSERT on the exit code prints it.
    if (!ran) return {99, ran.error().Message()};
    std::ifstream in(result_file);
    std::stringstream text;
    text << in.rdbuf();
    return {ran->exit_code.value_or(99), text.str()};
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  std::string alice_, bob_;
};

TEST_F(DiscoveryKeyTest, CurrentUsersKeyNamesTheUpdaterAndNewOpensItsFolder) {
  auto run = RunUpdater(alice_, false, {"set-root", std::string(kAliceDir)});
  ASSERT_EQ(run.exit_code, 0U) << run.result;

  auto key = reg::Key::OpenKey(reg::HKCU, KeyPath(), reg::KEY_READ);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->GetStringValue("zarvoupdate").value_or(""), kUpdater);
  EXPECT_EQ(key->GetStringValue("DataDir").value_or(""), kAliceDir);
  // A plain string, not the expandable kind, so the stored folder is meant literally.
  EXPECT_EQ(key->GetValue("DataDir")->type, reg::SZ);
  // The names come back in the order WriteKey sets them, with the program's path before the
  // folder.
  EXPECT_EQ(key->ReadValueNames().value(), (std::vector<std::string>{"zarvoupdate", "DataDir"}));

  auto discovery = New();
  ASSERT_TRUE(discovery) << discovery.error().Message();
  EXPECT_EQ(discovery->Datadir(), kAliceDir);
  // New creates the folder named in DataDir before it returns.
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host(kAliceDir)));
}

TEST_F(DiscoveryKeyTest, SystemCreatesAnotherUsersKey) {
  // Another user's key is reached through HKEY_USERS by his SID; the rest of the path is the same
  // as under the current user.
  const std::string path = fmt::format("{}\\{}", bob_, KeyPath());
  auto run = RunUpdater(platform::machine::kSystemSid, true, {"set-for-user", bob_, "bob", std::string(kBobDir)});
  ASSERT_EQ(run.exit_code, 0U) << run.result;

  // The test process takes the SYSTEM identity as well, to read back a key in bob's hive.
  machine_.RunAs(platform::machine::kSystemSid, true);
  auto key = reg::Key::OpenKey(reg::HKU, path, reg::KEY_READ);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->GetStringValue("zarvoupdate").value_or(""), kUpdater);
  EXPECT_EQ(key->GetStringValue("DataDir").value_or(""), kBobDir);
}

// The SID is valid here, so the refusal comes from the registry's access check and reaches the
// caller as the bare system message.
TEST_F(DiscoveryKeyTest, StandardProcessCannotWriteAnotherUsersKey) {
  auto run = RunUpdater(alice_, false, {"set-for-user", bob_, "bob", std::string(kBobDir)});
  EXPECT_EQ(run.exit_code, 1U);
  EXPECT_EQ(run.result, "Access is denied.");
}

TEST_F(DiscoveryKeyTest, SidThatIsNoSidTouchesNoKey) {
  // Running as SYSTEM rules out access rights as the reason for the refusals below; the SID check
  // has to stop them.
  machine_.RunAs(platform::machine::kSystemSid, true);
  // These include a real HKEY_USERS subkey that is no SID, a path climbing from bob's hive to
  // SYSTEM's, an empty text and a SID with a subkey behind it.
  for (const std::string& sid : std::vector<std::string>{".DEFAULT", bob_ + "\\..\\S-1-5-18", "", "S-1-5-18\\Software"}) {
    auto set = SetForUser(sid, "bob", kBobDir);
    ASSERT_FALSE(set) << sid;
    EXPECT_TRUE(set.error().Message().starts_with("invalid SID ")) << set.error().Message();
  }
  // Two of the refused texts point towards SYSTEM's hive, so that is where a stray key would show.
  auto system_key = reg::Key::OpenKey(reg::HKU, fmt::format("S-1-5-18\\{}", KeyPath()), reg::KEY_READ);
  EXPECT_FALSE(system_key);
}

// Takes New through its failures in order. Each stage puts in place what the previous one lacked,
// so the next step is the one to fail.
TEST_F(DiscoveryKeyTest, NewNamesTheStepThatFailed) {
  auto missing = New();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            fmt::format("OpenKey {}: The system cannot find the file specified.", KeyPath()));

  {
    // The inner scope lets go of the key before New opens it again.
    auto key = reg::Key::CreateKey(reg::HKCU, KeyPath(), reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->first.SetStringValue("zarvoupdate", kUpdater));
  }
  auto no_datadir = New();
  ASSERT_FALSE(no_datadir);
  // The system message is the same as for the missing key; the prefix is what tells the two apart.
  EXPECT_EQ(no_datadir.error().Message(), "GetStringValue: The system cannot find the file specified.");

  {
    auto key = reg::Key::OpenKey(reg::HKCU, KeyPath(), reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetStringValue("DataDir", "C:\\Windows\\notepad.exe\\ServiceDiscovery"));
  }
  // notepad.exe is made an ordinary file, so no folder can be created beneath it and MkdirAll has
  // to fail.
  machine_.WriteFile("C:\\Windows\\notepad.exe", "MZ");
  auto blocked = New();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Message().starts_with("MkdirAll: ")) << blocked.error().Message();
}

}  // namespace
}  // namespace servicediscovery
