// The registry shared between processes: values written by one process are
// read by another, and processes writing at once lose nothing. The other
// processes are the zarvo-machine tool's "reg" commands (run as SYSTEM).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "platform/registry.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace platform::registry {
namespace {

// The tool's path, given by the build.
std::string ZarvoMachine() { return ZARVO_MACHINE_TOOL; }

std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class RegistryProcessTest : public ::testing::Test {
 protected:
  std::string Reg(std::string_view args) const {
    return fmt::format("{} reg {} {}", Quote(ZarvoMachine()), Quote(machine_.Root().string()), args);
  }

  testing_support::ScratchMachine machine_;
};

TEST_F(RegistryProcessTest, ValuesPersistAcrossProcesses) {
  auto [rc, out] = Shell(Reg("set 'HKLM\\Software\\Kestrune\\Services\\Update' DesiredChannel sz beta"));
  ASSERT_EQ(rc, 0) << out;
  std::tie(rc, out) = Shell(Reg("set 'HKLM\\Software\\Kestrune' Paths multi_sz 'C:\\a' 'C:\\b'"));
  ASSERT_EQ(rc, 0) << out;

  // Read here, as the console user: HKLM is open to every reader.
  auto key = Key::OpenKey(HKLM, "SOFTWARE\\KESTRUNE\\Services\\Update", KEY_READ);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->GetStringValue("DesiredChannel").value(), "beta");
  auto root = Key::OpenKey(HKLM, "Software\\Kestrune", KEY_READ);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetStringsValue("Paths").value(), (std::vector<std::string>{"C:\\a", "C:\\b"}));

  // Written here, read there.
  auto mine = Key::CreateKey(HKCU, "Software\\Kestrune\\Services\\WhereAreYou", KEY_ALL_ACCESS);
  ASSERT_TRUE(mine);
  ASSERT_TRUE(mine->first.SetStringValue("DataDir", "C:\\Users\\alice\\AppData\\Roaming\\Kestrune"));
  ASSERT_TRUE(mine->first.SetDWordValue("Count", 7));
  auto who = machine::Load(machine_.Root());
  ASSERT_TRUE(who);
  std::string hive = "HKU\\" + who->ConsoleSession()->sid + "\\Software\\Kestrune\\Services\\WhereAreYou";
  std::tie(rc, out) = Shell(Reg("get " + Quote(hive) + " DataDir"));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "C:\\Users\\alice\\AppData\\Roaming\\Kestrune\n");
  std::tie(rc, out) = Shell(Reg("get " + Quote(hive) + " Count"));
  EXPECT_EQ(out, "7\n");
}

TEST_F(RegistryProcessTest, ConcurrentWritersLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kWritesEach = 20;
  constexpr int kLocalWrites = 200;
  // Every process creates the same key and adds its own values, while this
  // process writes values of its own into the same key.
  std::string script;
  for (int p = 0; p < kProcesses; ++p) {
    script += fmt::format("(for i in $(seq 1 {}); do {} || exit 1; done) & ", kWritesEach,
                          Reg(fmt::format("set 'HKLM\\Software\\Kestrune\\Race' p{}_$i dword $i", p)));
  }
  script += "fail=0; for job in $(jobs -p); do wait $job || fail=1; done; exit $fail";

  machine_.RunAs(machine::kSystemSid, false);
  std::pair<int, std::string> children;
  std::thread runner([&] { children = Shell("bash -c " + Quote(script) + " 2>&1"); });
  for (int i = 1; i <= kLocalWrites; ++i) {
    auto key = Key::CreateKey(HKLM, "Software\\Kestrune\\Race", KEY_SET_VALUE);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetQWordValue(fmt::format("local_{}", i), i));
  }
  runner.join();
  ASSERT_EQ(children.first, 0) << children.second;

  auto key = Key::OpenKey(HKLM, "Software\\Kestrune\\Race", KEY_READ);
  ASSERT_TRUE(key);
  auto names = key->ReadValueNames();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), static_cast<std::size_t>(kProcesses * kWritesEach + kLocalWrites));
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 1; i <= kWritesEach; ++i) {
      EXPECT_EQ(key->GetIntegerValue(fmt::format("p{}_{}", p, i)).value_or(0), static_cast<std::uint64_t>(i));
    }
  }
  EXPECT_EQ(key->GetIntegerValue(fmt::format("local_{}", kLocalWrites)).value_or(0),
            static_cast<std::uint64_t>(kLocalWrites));
}

}  // namespace
}  // namespace platform::registry
