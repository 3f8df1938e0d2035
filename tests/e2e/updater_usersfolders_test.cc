// The folders a standard user can name to the updater's SYSTEM and elevated
// runs, against the real ZarvoUpdate on a simulated machine: the user record
// of -usr (the elevated fallback's, or a forged one) never puts a folder into
// the approving administrator's registry, and a discovery folder named in a
// user's own hive is read and pruned only when it is a folder of that user's
// own profile, never in Windows, in another user's folder or on a share.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace registry = platform::registry;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::UpdaterMachine;
using testing_support::WaitFor;

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

constexpr std::chrono::milliseconds kRunLimit = 300s;

const tavrilon::core::Version kBuild{26, 8, 7, 1};

std::string WhereAreYou() {
  return Brand().RegistryServiceDiscoveryRoot() + "\\" + std::string(reg::layout::kWhereAreYouKey);
}

std::string OwnDiscovery(const std::string& name) {
  return "C:\\Users\\" + name + "\\AppData\\Roaming\\" + Brand().DataFolderName() + "\\ServiceDiscovery";
}

// A stale record: no process has this id.
constexpr const char* kStaleRecord = R"({"Name":"windowsapp","Pid":2147483632})";

// The DataDir value in the hive of `sid`; empty when there is none.
std::string DataDirOf(const std::string& sid) {
  auto key = registry::Key::OpenKey(registry::HKU, sid + "\\" + WhereAreYou(), registry::KEY_READ);
  if (!key) return {};
  return key->GetStringValue(reg::layout::kDataDirValue).value_or("");
}

// Whether alice's hive names no discovery folder or her own (the default the
// user listing registers for a hive without one).
bool AliceHiveNamesHerOwnFolderOrNone(const UpdaterMachine& machine) {
  const std::string named = DataDirOf(machine.AliceSid());
  return named.empty() || named == OwnDiscovery("alice");
}

// Lines of every update log holding `text`.
std::vector<std::string> LinesWith(const UpdaterMachine& machine, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& line : machine.LogLines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Logs bob on, as the elevated fallback needs a session of his.
platform::process::ProcessIdentity BobLoggedOn(const UpdaterMachine& machine) {
  auto session = platform::security::Logon(machine.Machine().Root(), "bob");
  EXPECT_TRUE(session) << session.error().Message();
  return {machine.BobSid(), false, session.value_or(0)};
}

// Bob runs the updater without arguments; alice approves the elevated
// maintenance it asks for, which acts for bob (-usr). Nothing of bob's goes
// into alice's hive, and the run says why.
TEST(UsrOfAnotherAccount, TheFallbackOfAStandardUserRecordsNoFolderInTheApprovingAdministratorsHive) {
  const UpdaterMachine machine;
  machine.Machine().RunAs(platform::machine::kSystemSid, true);
  const auto bob = BobLoggedOn(machine);

  const auto ran = machine.Run(bob, {}, false);
  EXPECT_EQ(ran.code, 0);
  ASSERT_TRUE(WaitFor([&] { return !LinesWith(machine, "Maintenance - Starting").empty(); }, kRunLimit))
      << ::testing::PrintToString(machine.LogLines());
  machine.EndRuns();
  const auto runs = machine.UpdaterLaunches();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[1]["sid"], machine.AliceSid());
  EXPECT_EQ(runs[1]["elevated"], true);

  machine.Machine().RunAs(platform::machine::kSystemSid, true);
  EXPECT_TRUE(AliceHiveNamesHerOwnFolderOrNone(machine)) << DataDirOf(machine.AliceSid());
  EXPECT_FALSE(LinesWith(machine, "Not recording the discovery folder of " + machine.BobSid() + " in the registry of " +
                                      machine.AliceSid())
                   .empty())
      << ::testing::PrintToString(machine.LogLines());
}

// Alice approves an elevated run whose -usr is bob's SID with folders of a
// folder bob owns outside his profile: alice's hive gets nothing, the folder
// is not made, and the run takes bob's folders from his profile.
TEST(UsrOfAnotherAccount, AForgedRecordNamingAPublicFolderIsReplacedByTheUsersProfileFolders) {
  const UpdaterMachine machine;
  const users::WindowsUser forged{"bob", "DESKTOP-SIM", machine.BobSid(),
                                  localpath::LPath::FromRaw("C:/Users/Public/m"),
                                  localpath::LPath::FromRaw("C:/Users/Public/m/sd")};

  const auto ran = machine.Run(machine.Alice(true), {"-maintain", "-attempts", "4", "-usr", forged.Encode()}, false);
  EXPECT_EQ(ran.code, 1);
  machine.EndRuns();

  machine.Machine().RunAs(platform::machine::kSystemSid, true);
  EXPECT_TRUE(AliceHiveNamesHerOwnFolderOrNone(machine)) << DataDirOf(machine.AliceSid());
  EXPECT_FALSE(stdfs::exists(machine.Machine().Host("C:\\Users\\Public\\m\\sd")));
  const auto replaced = LinesWith(machine, "The folders of the user " + machine.BobSid() +
                                               " of -usr are not in its profile folder, using those of C:\\Users\\bob");
  EXPECT_EQ(replaced.size(), 1u) << ::testing::PrintToString(machine.LogLines());
  EXPECT_EQ(LinesWith(machine, "ROOT " + OwnDiscovery("bob")).size(), 1u)
      << ::testing::PrintToString(machine.LogLines());
}

// A standard user, logged on, whose own hive names `folder` as his
// discovery folder, where a stale record lies.
struct Namer {
  std::string user;
  std::string folder;
  bool own;  // a folder of his own profile: its stale record is pruned
};

// The machine with a release server publishing the stand-ins' build, and
// standard users naming discovery folders in their hives.
class NamedFolders {
 public:
  NamedFolders() {
    release_.Publish(kBuild);
    release_.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER);
    release_.Start();
  }

  [[nodiscard]] const UpdaterMachine& Machine() const { return machine_; }

  // Adds `namer`'s account (bob is there already) with a profile in the
  // profile list, logs it on and has it name its folder in its own hive.
  void Add(const Namer& namer) const {
    const auto& scratch = machine_.Machine();
    scratch.RunAs(platform::machine::kSystemSid, true);
    std::string sid = machine_.BobSid();
    if (namer.user != "bob") {
      auto added = platform::security::AddAccount(scratch.Root(), namer.user, false);
      ASSERT_TRUE(added) << added.error().Message();
      sid = added->sid;
      auto entry = registry::Key::CreateKey(registry::HKLM, std::string(reg::layout::kProfileListKey) + "\\" + sid,
                                       registry::KEY_ALL_ACCESS);
      ASSERT_TRUE(entry) << entry.error().Message();
      ASSERT_TRUE(entry->first.SetStringValue("ProfileImagePath", added->profile));
    }
    auto session = platform::security::Logon(scratch.Root(), namer.user);
    ASSERT_TRUE(session) << session.error().Message();
    scratch.RunAs(sid, false);
    auto key = registry::Key::CreateKey(registry::HKCU, WhereAreYou(), registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue(reg::layout::kDataDirValue, namer.folder));
    if (namer.own) {
      ASSERT_TRUE(platform::fs::MkdirAll(namer.folder));
    }
    scratch.RunAs(platform::machine::kSystemSid, true);
  }

  // Puts the stale record into `folder`, as whoever may write there.
  void PutStaleRecord(const std::string& folder) const {
    machine_.Machine().WriteFile(folder + "\\windowsapp", kStaleRecord);
  }
  [[nodiscard]] bool HasRecord(const std::string& folder) const {
    return stdfs::exists(machine_.Machine().Host(folder + "\\windowsapp"));
  }

 private:
  UpdaterMachine machine_;
  testing_support::BuiltinRelease release_{machine_.Machine()};
};

// Standard users name Windows' own folder, a folder of alice's documents and
// a share as their discovery folders. SYSTEM's maintenance and alice's
// elevated -uninstall read and prune records only in bob's own folder; each
// of the others is skipped with a log line and keeps its stale record.
TEST(DiscoveryFolderOfAUsersHive, SystemAndElevatedRunsPruneOnlyInTheUsersOwnProfile) {
  const NamedFolders machine;
  const auto& m = machine.Machine();
  stdfs::create_directories(m.Machine().Root() / "shares" / "fileserver" / "drop" / "sd");
  m.Machine().RunAs(platform::machine::kSystemSid, true);
  ASSERT_TRUE(platform::fs::MkdirAll("C:\\Users\\alice\\Documents\\sd"));
  const std::vector<Namer> namers{
      {"bob", OwnDiscovery("bob"), true},
      {"mallory", "C:\\Windows\\System32", false},
      {"oscar", "C:\\Users\\alice\\Documents\\sd", false},
      {"trudy", "\\\\fileserver\\drop\\sd", false},
  };
  for (const auto& namer : namers) machine.Add(namer);

  struct Run {
    std::string name;
    platform::process::ProcessIdentity who;
    std::vector<std::string> args;
  };
  const std::vector<Run> runs{
      {"SYSTEM's maintenance", UpdaterMachine::System(), {"-maintain"}},
      {"alice's elevated uninstall", m.Alice(true), {"-uninstall"}},
  };
  const auto skipped = [&](const std::string& user) {
    return LinesWith(m, "Skipping the discovery records of user " + user + " (").size();
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::size_t> before;
    for (const auto& namer : namers) {
      machine.PutStaleRecord(namer.folder);
      before.push_back(skipped(namer.user));
    }

    const auto ran = m.Run(run.who, run.args, false);
    EXPECT_EQ(ran.code, 0) << ::testing::PrintToString(m.LogLines());
    m.EndRuns();

    for (std::size_t i = 0; i < namers.size(); ++i) {
      SCOPED_TRACE(namers[i].user);
      EXPECT_EQ(machine.HasRecord(namers[i].folder), !namers[i].own);
      EXPECT_EQ(skipped(namers[i].user) > before[i], !namers[i].own) << ::testing::PrintToString(m.LogLines());
    }
  }
}

}  // namespace
