// The shell's program start and its consent prompt on a scratch machine.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "machine/sim_test_util.h"
#include "testing/wait_for.h"

namespace platform::shell {
namespace {

using sim::testutil::CodeOf;

// Starts a fake program through ShellExecute on a scratch machine and checks who it runs as and
// what reaches it. The identity and the hidden flag are read from the machine's launch records,
// the arguments and folder from what the program itself records. Launch records are read right
// after the call, while the program's own records have to be waited for.
constexpr std::string_view kProgram = "C:\\Program Files\\Some App\\fake.exe";

class ShellTest : public testing_fixture::MachineTest {
 protected:
  ShellTest() { Install(ZARVO_FAKE_PROCESS, kProgram); }

  // Loads and saves the whole machine description so that the accounts survive the change. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void SetConsent(const std::string& answer) {
    auto info = machine::Load(machine_.Root());
    ASSERT_TRUE(info);
    info->consent = answer;
    ASSERT_TRUE(machine::Save(machine_.Root(), *info));
  }
};

TEST_F(ShellTest, VerbCallerAndConsentDecideWhoRunsIt) {
  struct Row {
    const char* caller;  // alice, bob or SYSTEM
    bool elevated;
    const char* consent;
    const char* verb;
    // When this is not 0, runs_as and runs_elevated are not looked at.
    std::uint32_t code;      // 0: started
    const char* runs_as;     // who it runs as when started
    bool runs_elevated;
  };
  const Row rows[] = {
      {"alice", false, "allow", "runas", 0, "alice", true},
      {"alice", false, "deny", "runas", kErrorCancelled, "", false},
      {"alice", false, "deny", "RunAs", kErrorCancelled, "", false},
      {"bob", false, "allow", "runas", 0, "alice", true},  // an administrator's credentials typed in
      {"bob", false, "deny", "runas", kErrorCancelled, "", false},
      {"alice", true, "deny", "runas", 0, "alice", true},  // already elevated: no prompt
      {"SYSTEM", true, "deny", "runas", 0, "SYSTEM", true},
      {"alice", false, "deny", "open", 0, "alice", false},
      {"bob", false, "deny", "", 0, "bob", false},
      {"alice", false, "allow", "edit", kErrorNoAssociation, "", false},
  };
  auto sid = [&](std::string_view name) {
    // Any name other than alice or bob becomes SYSTEM, so a misspelt name in a row would not be
    // reported.
    return name == "alice" ? alice_ : name == "bob" ? bob_ : std::string(machine::kSystemSid);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("{} elevated={} consent={} verb={}", row.caller, row.elevated, row.consent, row.verb));
    SetConsent(row.consent);
    machine_.RunAs(sid(row.caller), row.elevated);
    // All rows share one machine and its launch records pile up, so a refused start is recognised
    // by an unchanged count.
    auto before = Launches().size();
    auto started = ShellExecute(row.verb, kProgram, "", "", kSwShow);
    if (row.code != 0) {
      EXPECT_EQ(CodeOf(started), row.code);
      EXPECT_EQ(Launches().size(), before) << "nothing started";
      continue;
    }
    ASSERT_TRUE(started) << started.error().Message();
    // The newest record belongs to this row, since the start succeeded just before.
    auto launch = Launches().back();
    EXPECT_EQ(launch["sid"], sid(row.runs_as));
    EXPECT_EQ(launch["elevated"], row.runs_elevated);
  }
}

TEST_F(ShellTest, ParametersFolderAndWindowReachTheProgram) {
  ASSERT_TRUE(ShellExecute("runas", "\\\\?\\" + std::string(kProgram), "\"with blank\" \"say \\\"hi\\\"\" plain",
                           "C:\\Users", kSwHide));
  // ShellExecute doesn't wait for the program, so its record may appear only after the call has
  // returned.
  ASSERT_TRUE(testing_support::WaitFor([&] { return !Calls(kProgram).empty(); }, std::chrono::seconds(5)))
      << "the program never ran";
  auto calls = Calls(kProgram);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"with blank", "say \"hi\"", "plain"}));
  // The program reports a host path, and the scratch root before /drives differs from machine to
  // machine, so only the end is compared.
  EXPECT_TRUE(calls[0]["cwd"].get<std::string>().ends_with("/drives/C/Users"));
  EXPECT_EQ(Launches().back()["hidden"], true);

  // The missing program is found out by the spawn, the empty name below by ShellExecute itself;
  // both must give the same code.
  EXPECT_EQ(CodeOf(ShellExecute("open", "C:\\Program Files\\Some App\\missing.exe", "", "", kSwShow)),
            kErrorFileNotFound);
  EXPECT_EQ(CodeOf(ShellExecute("open", "", "", "", kSwShow)), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform::shell
