// Listing and terminating real processes on a scratch simulated machine.
#include "pkg/proc/proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/proc/proc_internal.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace proc {
namespace {

namespace pp = platform::process;
using localpath::LPath;

class ProcTest : public ::testing::Test {
 protected:
  ProcTest() : machine_({.users = {"alice", "bob"}}) {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  // Copies a host program to a Windows path of the machine, once.
  void Install(const char* program, const std::string& exe) const {
    machine_.InstallProgram(program, exe);
  }

  // Starts the stand-in at `exe` (installed first) as `sid`, running until ended.
  pp::ProcessInformation Start(const std::string& exe, const std::string& sid, bool elevated = false) {
    Install(ZARVO_FAKE_PROCESS, exe);
    auto started = pp::StartProcessAs(machine_.Root(), {sid, elevated, 1}, exe,
                                      pp::BuildCommandLine(std::vector<std::string>{exe, "--sleep-forever"}));
    // Thrown because the ASSERT macros need a function returning void; gtest reports the exception
    // as a failure of the test.
    if (!started) throw std::runtime_error(started.error().Message());
    return std::move(*started);
  }

  static bool Listed(int pid, const std::string& exe_path) {
    auto listing = EnumerateAllProcesses();
    EXPECT_TRUE(listing) << listing.error().Message();
    // Raw texts are compared exactly, so the expected path must be given with forward slashes and
    // in the right letter case.
    return std::any_of(listing->begin(), listing->end(),
                       [&](const EnumProcess& p) { return p.pid == pid && p.exe_path.Raw() == exe_path; });
  }

  // Waits up to 5 seconds. A wait that itself fails is counted as a timeout, so it reads as "not
  // ended".
  static bool Ends(const pp::Process& process) {
    return pp::WaitForSingleObject(process, 5000).value_or(pp::kWaitTimeout) == pp::kWaitObject0;
  }

  testing_support::ScratchMachine machine_;
  std::string alice_, bob_;
};

TEST_F(ProcTest, StartedProcessIsFoundKilledAndSeenGone) {
  auto app = Start("C:\\Apps\\Zarvo\\app.exe", alice_);
  auto other = Start("C:\\Apps\\Zarvo\\other.exe", alice_);
  const int pid = static_cast<int>(app.pid);
  ASSERT_TRUE(Listed(pid, "C:/Apps/Zarvo/app.exe"));

  logger::Capture log;
  ASSERT_TRUE(KillProcesses({localpath::NewFromAbsolute("C:\\Apps\\Zarvo\\app.exe")}));
  // The whole capture is compared: one match and a terminate-only open that worked give exactly
  // two lines, and any line about other.exe would fail the test.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Terminating app.exe with PID " + std::to_string(pid),
                                                    "TerminateProcess succeeded for pid " + std::to_string(pid)}));
  ASSERT_TRUE(Ends(app.process));
  // A failed query becomes 0, which cannot be mistaken for the exit code 1 that Terminate passes.
  EXPECT_EQ(pp::GetExitCodeProcess(app.process).value_or(0), 1u);
  EXPECT_FALSE(Listed(pid, "C:/Apps/Zarvo/app.exe"));
  EXPECT_TRUE(pp::CheckAlive(other.pid)) << "a process of another executable runs on";
}

TEST_F(ProcTest, PathsMatchByteForByteIgnoringOneTrailingSlash) {
  auto app = Start("C:\\Apps\\Zarvo\\app.exe", alice_);
  // No paths at all, two spellings differing only in letter case, and one longer and one shorter
  // path, which a prefix comparison would wrongly accept.
  const std::vector<std::vector<LPath>> no_match = {
      {},
      {LPath::FromRaw("C:/Apps/Zarvo/APP.EXE")},
      {LPath::FromRaw("C:/apps/zarvo/app.exe")},
      {LPath::FromRaw("C:/Apps/Zarvo/app.exe.old"), LPath::FromRaw("C:/Apps/Zarvo")},
  };
  for (const auto& paths : no_match) {
    // Matching nothing is a success, so only the process still being alive shows that the path was
    // turned down.
    EXPECT_TRUE(KillProcesses(paths));
    EXPECT_TRUE(pp::CheckAlive(app.pid)) << (paths.empty() ? "" : paths[0].Raw());
  }
  ASSERT_TRUE(KillProcesses({LPath::FromRaw("C:/Apps/Zarvo/app.exe/")}));
  EXPECT_TRUE(Ends(app.process));
}

TEST_F(ProcTest, OtherUsersProcessIsListedByItsBareNameUnlessElevated) {
  auto bobs = Start("C:\\Apps\\victim.exe", bob_);
  const int pid = static_cast<int>(bobs.pid);
  // Built with the same call the listing uses, so both resolve the bare name against the same
  // current folder.
  auto bare = localpath::NewFromPublicString("victim.exe");
  ASSERT_TRUE(bare);
  // Were the current folder C:/Apps, the fallback would equal the real path and the test could not
  // tell the two apart.
  ASSERT_NE(bare->Raw(), "C:/Apps/victim.exe");
  EXPECT_TRUE(Listed(pid, bare->Raw())) << "alice cannot read bob's image path";

  // Matching that name, the termination is refused and the refusal returned.
  logger::Capture log;
  auto refused = KillProcesses({*bare});
  ASSERT_FALSE(refused);
  // Both opens in Terminate are refused here; the code returned is that of the second, the first
  // being dropped.
  EXPECT_EQ(refused.error().Code(), platform::kErrorAccessDenied);
  EXPECT_TRUE(log.Contains("Could not find process " + std::to_string(pid) + ": Access is denied."));
  EXPECT_TRUE(pp::CheckAlive(bobs.pid));

  // Once elevated, alice can open bob's process, so the same pid is listed under its full path and
  // can be ended.
  machine_.RunAs(alice_, true);
  EXPECT_TRUE(Listed(pid, "C:/Apps/victim.exe"));
  EXPECT_TRUE(KillProcesses({LPath::FromRaw("C:/Apps/victim.exe")}));
  EXPECT_TRUE(Ends(bobs.process));
}

TEST_F(ProcTest, LastFailureIsReturnedAndNotClearedByLaterSuccess) {
  const LPath exe = LPath::FromRaw("C:/Apps/app.exe");
  auto bobs = Start("C:\\Apps\\app.exe", bob_);  // alice may not end it: "Access is denied."
  auto gone = pp::StartProcessAs(machine_.Root(), {alice_, false, 1}, "C:\\Apps\\app.exe",
                                 "\"C:\\Apps\\app.exe\" --exit 0", {.wait = true});
  ASSERT_TRUE(gone);  // its id names no process any more: "The parameter is incorrect."
  auto first = Start("C:\\Apps\\app.exe", alice_);
  auto second = Start("C:\\Apps\\app.exe", alice_);
  // Entries are made by hand because a fresh snapshot would not hold the finished process, nor let
  // the test fix the order.
  auto entry = [&](std::uint32_t pid) { return EnumProcess{static_cast<int>(pid), exe}; };

  // Access denied is stored first, the invalid parameter of the finished process overwrites it,
  // and ending `first` leaves that in place.
  auto denied_then_gone = internal::KillMatching({entry(bobs.pid), entry(gone->pid), entry(first.pid)}, {exe});
  ASSERT_FALSE(denied_then_gone);
  EXPECT_EQ(denied_then_gone.error().Code(), platform::kErrorInvalidParameter);
  EXPECT_TRUE(Ends(first.process));

  // The two failures swapped: now access denied must come back, which rules out a loop that keeps
  // the first error or prefers one code.
  auto gone_then_denied = internal::KillMatching({entry(gone->pid), entry(bobs.pid), entry(second.pid)}, {exe});
  ASSERT_FALSE(gone_then_denied);
  EXPECT_EQ(gone_then_denied.error().Code(), platform::kErrorAccessDenied);
  EXPECT_TRUE(Ends(second.process));
}

TEST_F(ProcTest, KillAllEndsTheCurrentApplicationAndDaemonOnly) {
  const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
  const std::string root = "C:\\Program Files\\Zarvo Test";
  const std::string updater = root + "\\" + brand.WindowsUpdaterName();
  Install(KILL_ALL_PROBE, updater);
  auto app = Start(root + "\\Data\\Current\\" + brand.WindowsExecutableName(), alice_);
  auto daemon = Start(root + "\\Data\\Current\\zarvod.exe", alice_);
  // Same file name as the daemon but in a version folder, so a comparison by base name alone would
  // end it too.
  auto old_daemon = Start(root + "\\Data\\1.2.3.4\\zarvod.exe", alice_);

  auto out = machine_.Root() / "kill.json";
  auto probe = pp::StartProcessAs(machine_.Root(), {alice_, true, 1}, updater,
                                  pp::BuildCommandLine(std::vector<std::string>{updater, out.string()}),
                                  {.wait = true});
  ASSERT_TRUE(probe) << probe.error().Message();
  std::ifstream in(out);
  // An empty error also results when nothing matched, so the two Ends checks below are what prove
  // the terminations.
  EXPECT_EQ(nlohmann::json::parse(in, nullptr, false)["error"], "");
  EXPECT_TRUE(Ends(app.process));
  EXPECT_TRUE(Ends(daemon.process));
  EXPECT_TRUE(pp::CheckAlive(old_daemon.pid));
}

}  // namespace
}  // namespace proc
