/*
 * These tests start small fake programs on a simulated Windows machine and check what the process
 * calls report about them. A program is started by CreateProcess as the current caller or by
 * StartProcessAs with a given identity, then observed through snapshots, handles with chosen
 * rights, the records the programs leave (Calls) and the journal of starts (Launches). The
 * fixture's machine_ is the shared state. Its RunAs changes who later calls act as, so the order
 * of identity changes and calls within a test decides which result is expected.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/process.h"
#include "testing/wait_for.h"

namespace platform::process {
namespace {

constexpr const char* kApp = "C:\\Program Files\\Zarvo\\app.exe";

// Takes a fresh snapshot on each call, so the answer holds only for that moment. A pid that is not
// listed and a failed snapshot both give nullopt, but the failed snapshot is also recorded as a
// test failure, so a test expecting absence cannot pass because listing broke.
std::optional<ProcessEntry> FindEntry(std::uint32_t pid) {
  auto entries = SnapshotProcesses();
  EXPECT_TRUE(entries) << entries.error().Message();
  if (!entries) return std::nullopt;
  auto it = std::find_if(entries->begin(), entries->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  if (it == entries->end()) return std::nullopt;
  return *it;
}

// An error without a code becomes 0, which equals none of the error codes the tests expect, so a
// missing code shows up as a mismatch.
std::uint32_t CodeOf(const errors::Error& error) { return error.Code().value_or(0); }

class ProcessTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override { Install(ZARVO_FAKE_PROCESS, kApp); }

  // The program runs until it is terminated, so its pid and handles can be examined without a race
  // against its exit. The result is moved out so that the process handle in it passes to the
  // caller.
  ProcessInformation StartSleeper(const StartOptions& options = {}) {
    auto started = CreateProcess(kApp, BuildCommandLine(std::vector<std::string>{kApp, "--sleep-forever"}), options);
    EXPECT_TRUE(started) << started.error().Message();
    return std::move(*started);
  }
};

TEST_F(ProcessTest, StartedProcessIsListedAndEndsWithItsTerminationCode) {
  auto started = StartSleeper();

  auto entry = FindEntry(started.pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->exe_file, "app.exe");
  // Pids are those of the host, which is why the parent can be compared with getpid() of the test
  // itself.
  EXPECT_EQ(entry->parent_pid, static_cast<std::uint32_t>(::getpid()));

  // Each right serves a later call: terminate for TerminateProcess, limited query for the image
  // name and exit code, synchronize for the waits.
  auto handle = OpenProcess(kProcessTerminate | kProcessQueryLimitedInformation | kSynchronize, started.pid);
  ASSERT_TRUE(handle) << handle.error().Message();
  EXPECT_EQ(QueryFullProcessImageName(*handle).value_or(""), kApp);
  EXPECT_TRUE(CheckAlive(started.pid));
  // Asking a running process for its exit code succeeds and yields kStillActive; it is not an
  // error.
  EXPECT_EQ(GetExitCodeProcess(*handle).value_or(0), kStillActive);
  EXPECT_EQ(WaitForSingleObject(*handle, 50).value_or(0), kWaitTimeout);

  ASSERT_TRUE(TerminateProcess(*handle, 1));
  // The fallback differs from the one in the earlier wait because kWaitObject0 is 0: with
  // value_or(0) a failing call would look like a finished process.
  EXPECT_EQ(WaitForSingleObject(*handle, 5000).value_or(kWaitTimeout), kWaitObject0);
  EXPECT_EQ(GetExitCodeProcess(*handle).value_or(0), 1U);
  // The handle returned by the start reports the same code as the one opened by pid, and both stay
  // usable after the process has ended.
  EXPECT_EQ(GetExitCodeProcess(started.process).value_or(0), 1U);

  // Open handles do not keep an ended process in the listing. By pid it is now unknown (invalid
  // parameter), while terminating it again through the handle is refused with access denied.
  EXPECT_FALSE(FindEntry(started.pid));
  auto gone = CheckAlive(started.pid);
  ASSERT_FALSE(gone);
  EXPECT_EQ(CodeOf(gone.error()), kErrorInvalidParameter);
  auto again = TerminateProcess(*handle, 2);
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), kErrorAccessDenied);
}

TEST_F(ProcessTest, HandleRightsAreCheckedOnEachCall) {
  auto started = StartSleeper();
  // Opening with few rights succeeds; the refusal comes later, from the call that needs a right
  // the handle lacks.
  auto query_only = OpenProcess(kProcessQueryLimitedInformation, started.pid);
  ASSERT_TRUE(query_only);
  EXPECT_EQ(CodeOf(TerminateProcess(*query_only, 1).error()), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(WaitForSingleObject(*query_only, 0).error()), kErrorAccessDenied);
  auto sync_only = OpenProcess(kSynchronize, started.pid);
  ASSERT_TRUE(sync_only);
  EXPECT_EQ(CodeOf(QueryFullProcessImageName(*sync_only).error()), kErrorAccessDenied);
  // Pid 0 is rejected as an invalid parameter, not as a matter of rights.
  EXPECT_EQ(CodeOf(OpenProcess(kSynchronize, 0).error()), kErrorInvalidParameter);
}

TEST_F(ProcessTest, AnotherAccountsProcessShowsOnlyItsBareNameToANonElevatedCaller) {
  // The identity is bob's account, not elevated, session 2. It is passed explicitly because alice,
  // the caller here, may not start a program as bob through CreateProcess.
  auto bobs = StartProcessAs(machine_.Root(), {bob_, false, 2}, kApp,
                             BuildCommandLine(std::vector<std::string>{kApp, "--sleep-forever"}));
  ASSERT_TRUE(bobs) << bobs.error().Message();

  // Alice, not elevated: listed by name, but the process cannot be opened.
  auto entry = FindEntry(bobs->pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->exe_file, "app.exe");
  auto denied = OpenProcess(kProcessQueryLimitedInformation | kProcessVmRead, bobs->pid);
  ASSERT_FALSE(denied);
  EXPECT_EQ(CodeOf(denied.error()), kErrorAccessDenied);
  EXPECT_TRUE(CheckAlive(bobs->pid)) << "access denied counts as alive";

  // Alice elevated may open it and sees its path and account.
  machine_.RunAs(alice_, true);
  auto opened = OpenProcess(kProcessQueryLimitedInformation | kProcessVmRead, bobs->pid);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(QueryFullProcessImageName(*opened).value_or(""), kApp);
  auto who = GetProcessIdentity(*opened);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->sid, bob_);
  EXPECT_EQ(who->session, 2U);
}

TEST_F(ProcessTest, ElevatedProcessOfTheSameUserGrantsOnlyLimitedQuery) {
  // Same account and session as the caller, but elevated. Limited query and synchronize are
  // granted while terminate is denied, so a matching account alone does not give full rights.
  auto elevated = StartProcessAs(machine_.Root(), {alice_, true, 1}, kApp,
                                 BuildCommandLine(std::vector<std::string>{kApp, "--sleep-forever"}));
  ASSERT_TRUE(elevated);
  EXPECT_TRUE(OpenProcess(kProcessQueryLimitedInformation | kSynchronize, elevated->pid));
  EXPECT_EQ(CodeOf(OpenProcess(kProcessTerminate, elevated->pid).error()), kErrorAccessDenied);
  auto mine = StartSleeper();
  // The caller's own process at its own level grants all access, which shows that the denial above
  // comes from the elevation.
  auto all = OpenProcess(kProcessAllAccess, mine.pid);
  EXPECT_TRUE(all) << all.error().Message();
}

TEST_F(ProcessTest, StartPassesArgumentsIdentityAndEnvironmentAndIsJournalled) {
  // Each argument strains the quoting: an empty one, one with a blank, one with a quote inside,
  // and one with blanks and a trailing backslash, which must not escape the closing quote. The
  // final pair makes the program exit with 3.
  const std::vector<std::string> args = {kApp, "", "two words", "q\"uote", "C:\\dir with blank\\", "--exit", "3"};
  StartOptions options;
  // With wait set, the call returns after the program has ended, so the exit code and the
  // program's record are complete when they are read below.
  options.wait = true;
  options.hidden = true;
  options.current_directory = "C:\\Users\\alice";
  auto ran = CreateProcess(kApp, BuildCommandLine(args), options);
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->exit_code, 3U);

  auto calls = Calls(kApp);
  ASSERT_EQ(calls.size(), 1U);
  // The program name is left out of the recorded arguments, so the expected list starts at the
  // second element.
  const std::vector<std::string> expected_args(args.begin() + 1, args.end());
  EXPECT_EQ(calls[0]["args"].get<std::vector<std::string>>(), expected_args);
  const auto& env = calls[0]["env"];
  EXPECT_EQ(env["ZARVO_SID"], alice_);
  EXPECT_EQ(env["ZARVO_ELEVATED"], "0");
  EXPECT_EQ(env["ZARVO_SESSION"], "1");
  EXPECT_EQ(env["USERPROFILE"], "C:\\Users\\alice");
  EXPECT_EQ(env["APPDATA"], "C:\\Users\\alice\\AppData\\Roaming");
  EXPECT_EQ(env["LOCALAPPDATA"], "C:\\Users\\alice\\AppData\\Local");
  EXPECT_EQ(env["TEMP"], "C:\\Users\\alice\\AppData\\Local\\Temp");
  EXPECT_EQ(env["SystemRoot"], "C:\\Windows");
  // Host paths are compared in resolved form, since the machine's folder may be reached through
  // symbolic links.
  EXPECT_EQ(std::filesystem::path(env["ZARVO_MACHINE"].get<std::string>()),
            std::filesystem::weakly_canonical(machine_.Root()));
  EXPECT_EQ(std::filesystem::path(calls[0]["cwd"].get<std::string>()),
            std::filesystem::weakly_canonical(machine_.Host("C:\\Users\\alice")));

  // SYSTEM starts a program for alice in her session.
  machine_.RunAs(machine::kSystemSid, true);
  StartOptions as_alice;
  as_alice.wait = true;
  as_alice.run_as_sid = alice_;
  // This command line is written by hand. Its first word stands for the program and is dropped, so
  // the journal holds just "from-system".
  ASSERT_TRUE(CreateProcess(kApp, "app.exe from-system", as_alice));
  calls = Calls(kApp);
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[1]["env"]["ZARVO_SID"], alice_);
  EXPECT_EQ(calls[1]["env"]["ZARVO_SESSION"], "1");

  auto launches = Launches();
  ASSERT_EQ(launches.size(), 2U);
  EXPECT_EQ(launches[0]["sid"], alice_);
  EXPECT_EQ(launches[0]["elevated"], false);
  EXPECT_EQ(launches[0]["session"], 1);
  EXPECT_EQ(launches[0]["exe"], kApp);
  EXPECT_EQ(launches[0]["args"].get<std::vector<std::string>>(), expected_args);
  EXPECT_EQ(launches[0]["hidden"], true);
  EXPECT_EQ(launches[0]["pid"], ran->pid);
  EXPECT_EQ(launches[1]["args"].get<std::vector<std::string>>(), std::vector<std::string>{"from-system"});
}

TEST_F(ProcessTest, ExitCodeOfAProcessStartedElsewhereComesFromTheMachineRecord) {
  // A shell started by the layer starts app.exe itself: app.exe is no child of
  // this process, so only the layer's record can tell its exit code.
  Install("/bin/sh", "C:\\Windows\\System32\\sh.exe");
  auto app_host = machine_.Host(kApp).string();
  // After -c, the operand following the script becomes $0, so the shell starts app_host in the
  // background. The wait keeps the shell alive; if it ended, app.exe would get another parent and
  // the search by parent pid would find nothing.
  auto shell = CreateProcess("C:\\Windows\\System32\\sh.exe",
                             BuildCommandLine(std::vector<std::string>{
                                 "sh.exe", "-c", "\"$0\" --sleep-forever & wait", app_host}));
  ASSERT_TRUE(shell) << shell.error().Message();

  std::optional<ProcessEntry> grandchild;
  // CreateProcess returns before the shell has necessarily started its child, so the listing is
  // polled for up to five seconds. The name is checked too, because a forked child is not app.exe
  // until it has replaced its image.
  const bool listed = testing_support::WaitFor(
      [&] {
        auto entries = SnapshotProcesses();
        EXPECT_TRUE(entries);
        if (!entries) return true;  // no use listing again
        for (const auto& e : *entries) {
          if (e.parent_pid == shell->pid && e.exe_file == "app.exe") grandchild = e;
        }
        return grandchild.has_value();
      },
      std::chrono::seconds(5));
  // Both parts are needed: the poll also ends with true when a snapshot fails, and then no
  // grandchild was found.
  ASSERT_TRUE(listed && grandchild) << "app.exe did not appear under the shell";
  auto handle = OpenProcess(kProcessTerminate | kProcessQueryLimitedInformation | kSynchronize, grandchild->pid);
  ASSERT_TRUE(handle);
  // A host exit status keeps just the low eight bits, which would turn this code into 0x09.
  // Reading back the full value proves that it came from the record.
  ASSERT_TRUE(TerminateProcess(*handle, 0xC0000409));
  ASSERT_EQ(WaitForSingleObject(*handle, 5000).value_or(kWaitTimeout), kWaitObject0);
  EXPECT_EQ(GetExitCodeProcess(*handle).value_or(0), 0xC0000409);
}

TEST_F(ProcessTest, ProgramWrittenWithoutExecBitStartsAsOnWindows) {
  // A downloaded or copied image carries no host exec bit; Windows runs it all the same.
  const char* copy = "C:\\Program Files\\Zarvo\\downloaded.exe";
  Install(ZARVO_FAKE_PROCESS, copy);
  // The permissions are replaced, not added to, which leaves owner read and write and removes the
  // exec bits Install may have set.
  std::filesystem::permissions(machine_.Host(copy), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  StartOptions options;
  options.wait = true;
  auto ran = CreateProcess(copy, BuildCommandLine(std::vector<std::string>{copy, "--exit", "4"}), options);
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->exit_code, 4U);
}

TEST_F(ProcessTest, CollectedOutputHoldsStandardOutputAndErrorInTheOrderWritten) {
  const char* script = "C:\\Program Files\\Zarvo\\talk.exe";
  // The script writes to standard output, standard error and standard output again. Collected
  // separately, "err" could not be placed between the other two lines. The quoted "a b" must
  // arrive as one argument to be printed as $1.
  machine_.WriteFile(script, "#!/bin/sh\necho \"out $1\"\necho err >&2\necho more\nexit 3\n");
  StartOptions options;
  options.hidden = true;
  options.wait = true;
  options.collect_output = true;
  auto ran = CreateProcess(script, BuildCommandLine(std::vector<std::string>{script, "a b"}), options);
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->exit_code, 3U);
  EXPECT_EQ(ran->output, "out a b\nerr\nmore\n");

  StartOptions not_awaited;
  // Output can be collected only from an awaited start; without wait the call fails before running
  // anything, so the journal still holds the first start alone.
  not_awaited.collect_output = true;
  auto refused = CreateProcess(script, "", not_awaited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeOf(refused.error()), kErrorInvalidParameter);
  EXPECT_EQ(Launches().size(), 1U) << "the refused start ran nothing";
}

TEST_F(ProcessTest, FailedStartsCarryWindowsCodesAndAreNotJournalled) {
  machine_.WriteFile("C:\\Program Files\\Zarvo\\readme.txt", "not a program");
  struct Case {
    std::string image;
    std::uint32_t code;
  };
  // The two missing images differ in their folder: where it exists the file is not found, where it
  // does not the path is not found. A text file is a bad format, and a folder is access denied.
  const Case cases[] = {
      {"C:\\Program Files\\Zarvo\\missing.exe", kErrorFileNotFound},
      {"C:\\Nowhere\\missing.exe", kErrorPathNotFound},
      {"C:\\Program Files\\Zarvo\\readme.txt", kErrorBadExeFormat},
      {"C:\\Program Files\\Zarvo", kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    auto started = CreateProcess(c.image, "");
    ASSERT_FALSE(started) << c.image;
    EXPECT_EQ(CodeOf(started.error()), c.code) << c.image << ": " << started.error().Message();
  }

  StartOptions as_bob;
  as_bob.run_as_sid = bob_;
  EXPECT_EQ(CodeOf(CreateProcess(kApp, "", as_bob).error()), kErrorPrivilegeNotHeld);
  // As SYSTEM the caller may start programs for others, so the next two refusals stem from the
  // target account: bob cannot be elevated, and the last SID belongs to no account.
  machine_.RunAs(machine::kSystemSid, true);
  as_bob.run_as_elevated = true;
  EXPECT_EQ(CodeOf(CreateProcess(kApp, "", as_bob).error()), kErrorAccessDenied) << "bob is no administrator";
  StartOptions as_nobody;
  as_nobody.run_as_sid = "S-1-5-21-1-2-3-4242";
  EXPECT_EQ(CodeOf(CreateProcess(kApp, "", as_nobody).error()), kErrorNoneMapped);

  EXPECT_TRUE(Launches().empty());
}

}  // namespace
}  // namespace platform::process
