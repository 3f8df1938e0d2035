// The autostart decision and the removal of the start-at-logon entries on a
// scratch simulated machine: alice (an administrator, at the console) and bob
// (a standard user). The decision runs in this process as alice, as the
// Autostart task runs it for her, with a stand-in for the updater it starts;
// the log-on tests let the machine's Task Scheduler run the Autostart task
// the task manager registered, with a helper program in the updater's place.
#include "update/windows/zarvoupdate/autostart/autostart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/http_sink/http_sink.h"
#include "base/wintext/wintext.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "pkg/path/files/files.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "simcontrol/taskscheduler.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "whitelabels/current.h"

namespace autostart {
namespace {

namespace registry = platform::registry;
namespace ts = platform::taskscheduler;

// The updater's folder. The log-on tests also have each run leave its result file here.
constexpr std::string_view kRoot = "C:\\Program Files\\Zarvo";
// Deleted in one test to make the list of profiles unreadable.
constexpr const char* kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The lines logged while it lives.
class LogCapture {
 public:
  // The sink holds its own reference to the list, so it does not depend on the address or lifetime
  // of this object.
  LogCapture() {
    logger::SetSink([lines = lines_](std::string_view line) {
      // Drops one trailing newline, so lines can be compared and printed as plain text.
      if (line.ends_with('\n')) line.remove_suffix(1);
      lines->emplace_back(line);
    });
  }
  // Clears the sink rather than bringing back an earlier one, so two captures may not overlap: the
  // end of one would stop the other as well.
  ~LogCapture() { logger::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines holding `part`.
  [[nodiscard]] std::vector<std::string> With(std::string_view part) const {
    // A plain, case-sensitive substring search. An empty part would match every line, which is why
    // the marker test handles "no line expected" apart.
    std::vector<std::string> found;
    for (const auto& line : *lines_) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

// The base of all the tests here: each starts on a new scratch machine, with users_ filled by
// SetUp. A derived fixture has to run this SetUp before its own, since that one already needs the
// accounts and folders.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    for (const char* name : {"alice", "bob"}) {
      // The sid is taken from the machine, as hives, task paths and file owners are all addressed
      // by it below.
      users_[name] = {.name = name, .domain = "DESKTOP-SIM", .sid = info->FindAccountByName(name)->sid};
    }
    // The folder the import markers live in; it is there even in tests that plant no marker.
    ASSERT_TRUE(files::MkdirAll(wl_.ProgramDataPath().Join("users")));
  }

  // One path for three uses: where the program is installed, what the decision or the task starts,
  // and what UpdaterStarts looks for in the journal.
  [[nodiscard]] std::string Updater() const { return fmt::format("{}\\{}", kRoot, wl_.WindowsUpdaterName()); }
  [[nodiscard]] std::string UsersFolder() const { return wl_.ProgramDataPath().Join("users").String(); }
  [[nodiscard]] std::string Marker(std::string_view name) const {
    return fmt::format("{}\\{}.autostart", UsersFolder(), name);
  }

  // Sets a value of HKU\<sid>\<key>, creating the key.
  static void Set(const std::string& sid, std::string_view key, std::string_view name,
                  const std::function<errors::Status(registry::Key&)>& set) {
    // Going through HKU and a sid lets a test prepare the hive of any user, whichever account it
    // runs as. An ASSERT in here ends only this helper, so the test itself carries on.
    auto created = registry::Key::CreateKey(registry::HKU, fmt::format("{}\\{}", sid, key), registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(created) << key << ": " << created.error().Message();
    ASSERT_TRUE(set(created->first)) << name;
  }
  static void SetText(const std::string& sid, std::string_view key, std::string_view name, std::string_view text) {
    Set(sid, key, name, [&](registry::Key& k) { return k.SetStringValue(name, text); });
  }
  // Whether HKU\<sid>\<key> holds the value `name`.
  static bool Has(const std::string& sid, std::string_view key, std::string_view name) {
    // A missing key and a missing value both read as false, as does a key that cannot be opened.
    auto opened = registry::Key::OpenKey(registry::HKU, fmt::format("{}\\{}", sid, key), registry::KEY_READ);
    return opened && opened->GetValue(name).has_value();
  }

  // The pending applications in apps.txt as "<name> WasActive=<0|1> Current=<0|1>".
  [[nodiscard]] std::vector<std::string> Pending(const whitelabels::Whitelabel& wl) const {
    // An error from Load gives the same empty list as a file without entries, so an empty result
    // says that nothing is waiting, not why.
    std::vector<std::string> pending;
    auto apps = application::Load(wl);
    if (!apps) return pending;
    for (const auto& app : *apps) {
      // The d format prints the flags as digits, as in "alice WasActive=1 Current=1". WasActive is
      // 1 when the marker forced the start.
      pending.push_back(fmt::format("{} WasActive={:d} Current={:d}", app.user->name, app.was_active, app.current));
    }
    return pending;
  }

  // The starts of the updater in the launch journal as
  // "<user>:<session>[(elevated)] <arguments as JSON>".
  [[nodiscard]] std::vector<std::string> UpdaterStarts() const {
    // Turned round from users_, since the journal knows accounts by sid. A sid that is not alice's
    // or bob's is printed as it stands, so an unexpected account shows up in a failed comparison.
    std::map<std::string, std::string> names;
    for (const auto& [name, user] : users_) names[user.sid] = name;
    std::vector<std::string> starts;
    for (const auto& start : testing_support::Launches(machine_)) {
      auto exe = start["exe"].get<std::string>();
      if (exe.starts_with("\\\\?\\")) exe.erase(0, 4);
      // The journal holds the starts of other programs too; they are left out to keep the expected
      // lists exact.
      if (exe != Updater()) continue;
      const auto sid = start["sid"].get<std::string>();
      // For example alice:1(elevated) ["-autostart"]: user, session, elevation and then the
      // arguments without the program itself.
      starts.push_back(fmt::format("{}:{}{} {}", names.contains(sid) ? names[sid] : sid, start["session"].get<int>(),
                                   start["elevated"].get<bool>() ? "(elevated)" : "", start["args"].dump()));
    }
    return starts;
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  const whitelabels::Whitelabel& wl_ = whitelabels::CurrentConfig();
  std::map<std::string, users::WindowsUser> users_;
};

// ---- The decision, run in this process as alice ----

class DecisionTest : public AutostartTest {
 protected:
  void SetUp() override {
    AutostartTest::SetUp();
    // Puts a program at the updater's path, so that the start succeeds and appears in the launch
    // journal.
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, Updater());
  }

  // The decision for alice with the brand `wl`, sending its event to `events`
  // (an address nothing listens on by default).
  errors::Status Decide(const whitelabels::Whitelabel& wl, const std::string& events = "http://127.0.0.1:1") {
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", events};
    // Brand, user, updater and event target are given explicitly. The registry settings are still
    // those of the account this process runs as, which is alice here.
    AutostartEnv env{.brand = &wl,
                     .user = users_["alice"],
                     .updater = localpath::NewFromPublicString(Updater()).value(),
                     .stats = remotestats::Stats::New(values, httputil::NewHttpClient())};
    return OldAutostart(env);
  }

  [[nodiscard]] std::string Alice() { return users_["alice"].sid; }
  // Dereferences the older client's settings, so it suits wl_ but not a brand that had no older
  // client.
  [[nodiscard]] std::string OldKey() const { return wl_.OldAppConfig()->OldAppRegistryFolderName(); }
};

TEST_F(DecisionTest, MarkerRunEntryAndOlderSettingDecideInThatOrder) {
  const std::string dfn = wl_.DataFolderName();
  using Setup = std::function<void()>;
  // As the migration leaves it: the Administrators' file.
  const Setup marker = [this] {
    // The decision runs as alice, and a marker owned by her would not count, so the ownership is
    // set explicitly after the file is written.
    machine_.WriteFile(Marker("alice"), "");
    ASSERT_TRUE(platform::security::TakeOwnership(machine_.Root(), Marker("alice"),
                                                  platform::security::kSidAdministrators));
  };
  // Returns a step to be run later. The text is captured by value because the argument is gone by
  // the time the case runs.
  const auto run = [this, dfn](std::string text) {
    return Setup([this, dfn, text] { SetText(Alice(), kRunKey, dfn, text); });
  };
  const auto old = [this](std::string text) {
    return Setup([this, text] { SetText(Alice(), OldKey(), "runatstartup", text); });
  };
  // A number under the right name: the key and value exist, but reading it as text fails.
  const Setup run_not_text = [this, dfn] {
    Set(Alice(), kRunKey, dfn, [&](registry::Key& k) { return k.SetDWordValue(dfn, 1); });
  };
  const Setup old_not_text = [this] {
    Set(Alice(), OldKey(), "runatstartup", [](registry::Key& k) { return k.SetDWordValue("runatstartup", 0); });
  };
  // Creates the older client's key without the value the decision looks for, which is a different
  // failure from a missing key.
  const Setup old_key_only = [this] { SetText(Alice(), OldKey(), "other", "x"); };
  // Session 1, not elevated and a single argument: the start takes on the account and rights of
  // this process.
  const std::string maintain = "alice:1 [\"-maintain\"]";

  struct Case {
    std::string name;
    std::vector<Setup> setups;
    std::vector<std::string> pending;  // apps.txt afterwards
    bool started;                      // the maintenance run was started
  };
  // The rows follow the order of the decision. In the first the marker wins although both other
  // settings would stop the start; in the second a non-empty entry ends it before the older "true"
  // is asked. The empty entry occurs twice: with the older setting "False" nothing starts, alone
  // the application does, so the empty entry itself blocks nothing.
  const std::vector<Case> cases{
      {"the marker forces the start with the window whatever the rest says",
       {marker, run("\"C:\\app.exe\" --autostart"), old("false")},
       {"alice WasActive=1 Current=1"},
       true},
      {"a Run entry lets the application start itself", {run("x"), old("true")}, {}, false},
      {"an empty Run entry leaves it to the older setting", {run(""), old("False")}, {}, false},
      {"a Run value that is no text leaves it to the older setting", {run_not_text, old("FALSE")}, {}, false},
      {"the older setting false in any case stops it", {old("FALSE")}, {}, false},
      {"an empty Run entry and no older setting start it", {run("")}, {"alice WasActive=0 Current=1"}, true},
      {"an older setting other than false starts it", {old("no")}, {"alice WasActive=0 Current=1"}, true},
      {"an older setting that is no text starts it", {old_not_text}, {"alice WasActive=0 Current=1"}, true},
      {"an older key without the value starts it", {old_key_only}, {"alice WasActive=0 Current=1"}, true},
      {"nothing at all starts it", {}, {"alice WasActive=0 Current=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& setup : c.setups) setup();
    auto decided = Decide(wl_);
    EXPECT_TRUE(decided) << decided.error().Message();
    // Checked together with the starts: either the application is recorded and the maintenance run
    // begun, or neither has happened.
    EXPECT_EQ(Pending(wl_), c.pending);
    EXPECT_EQ(UpdaterStarts(), c.started ? std::vector<std::string>{maintain} : std::vector<std::string>{});

    // Back to a clean user for the next case.
    std::filesystem::remove(machine_.Host(Marker("alice")));
    // All cases share one machine. An apps.txt left behind would show up in the next case's
    // pending list, even where nothing is to start.
    std::filesystem::remove(machine_.Host(application::GetAppsToStartFile(wl_).String()));
    // UpdaterStarts reads the whole journal, so without this the next case would count this one's
    // start again.
    std::filesystem::remove(machine_.Root() / "state" / "launches.jsonl");
    // Deletes whole keys, which covers text, number and unrelated values alike. Many cases never
    // create one or both keys, so a failure to delete is ignored.
    for (const std::string& key : {std::string(kRunKey), OldKey()}) {
      (void)reg::RecursiveDeleteRegistryKey(registry::HKU, Alice() + "\\" + key);
    }
  }
}

TEST_F(DecisionTest, ABrandWithoutAnOlderClientIgnoresTheOlderSetting) {
  auto config = whitelabels::LoadWhitelabelConfig("bralwick");
  ASSERT_TRUE(config) << config.error().Message();
  const whitelabels::Whitelabel bralwick(std::move(*config));
  // Guards the point of the test: with a brand that had an older client, the setting below would
  // be a valid reason not to start.
  ASSERT_FALSE(bralwick.HadOldClient());
  // SetUp made folders for wl_ only; this brand has a ProgramData folder of its own.
  ASSERT_TRUE(files::MkdirAll(bralwick.ProgramDataPath()));
  // Written where wl_ keeps the older setting. The same value stops the start for wl_, as the
  // cases above show, and must have no effect here.
  SetText(Alice(), OldKey(), "runatstartup", "false");

  auto decided = Decide(bralwick);
  EXPECT_TRUE(decided) << decided.error().Message();
  EXPECT_EQ(Pending(bralwick), std::vector<std::string>{"alice WasActive=0 Current=1"});
  EXPECT_EQ(UpdaterStarts().size(), 1u);
}

TEST_F(DecisionTest, AFailedStartIsTheModesErrorAndIsSentOnItsEvent) {
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
  ASSERT_TRUE(sink) << sink.error().Message();
  // Undoes the installation from SetUp, so launching the updater is the step that fails. The
  // application has been saved to apps.txt by then.
  std::filesystem::remove(machine_.Host(Updater()));

  auto decided = Decide(wl_, (*sink)->Url());
  ASSERT_FALSE(decided);
  // The application stays recorded for the next maintenance run.
  EXPECT_EQ(Pending(wl_), std::vector<std::string>{"alice WasActive=0 Current=1"});
  // The event arrives over HTTP, so the test waits for it instead of looking once.
  auto events = (*sink)->WaitForRecords(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["json"]["Name"], "OldAutostart");
  // The event has to carry the very text of the returned error.
  EXPECT_EQ(events[0]["json"]["Error"], decided.error().Message());
}

TEST_F(DecisionTest, AnEventIsSentAlsoWhenNothingIsStarted) {
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
  ASSERT_TRUE(sink) << sink.error().Message();
  // A non-empty entry, and no marker: the decision stops here with success and without starting
  // anything.
  SetText(Alice(), kRunKey, wl_.DataFolderName(), "x");

  ASSERT_TRUE(Decide(wl_, (*sink)->Url()));
  auto events = (*sink)->WaitForRecords(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["json"]["Name"], "OldAutostart");
  // Accepts an event with no Error field as well as one with an empty field.
  EXPECT_EQ(events[0]["json"].value("Error", ""), "");
}

// ---- The import marker ----

TEST_F(AutostartTest, OnlyASystemOrAdministratorsPlainMarkerReachedThroughNoLinkForcesTheStart) {
  // Lies in bob's profile, away from the users folder, and serves as the target for the links.
  const std::string elsewhere = "C:\\Users\\bob\\planted";
  // Declared outside the cases because the marker must still be held when it is looked at, after
  // the step that opened it has returned.
  platform::fs::File held;  // a marker held open by another holder
  struct Case {
    std::string name;
    std::string user;  // the account name the marker is looked up for
    std::function<void()> plant;
    bool forced;
    std::string logged;  // a line holding this is logged ("" for none)
  };
  // Most refused rows put a real file in place, so the refusal comes from the property under test
  // and not from a missing marker. The overlong name has none to plant: 300 letters and the 10 of
  // ".autostart" make 310, above the limit of 255 for one component. An empty marker and one with
  // content count alike.
  const std::vector<Case> cases{
      {"a plain marker", "alice", [this] { machine_.WriteFile(Marker("alice"), ""); }, true, ""},
      {"a marker with content", "alice", [this] { machine_.WriteFile(Marker("alice"), "x"); },
       true, ""},
      {"no marker", "alice", [] {}, false, ""},
      {"another user's marker", "alice", [this] { machine_.WriteFile(Marker("bob"), ""); }, false,
       ""},
      {"a folder in the marker's place", "alice",
       [this] { ASSERT_TRUE(platform::fs::Mkdir(Marker("alice"))); }, false,
       "not a plain file"},
      {"a symbolic link in the marker's place", "alice",
       [&] {
         // The target exists and is a plain file, so following the link would find something; it
         // has to be refused for being a link.
         machine_.WriteFile(elsewhere + "\\x", "");
         ASSERT_TRUE(platform::fs::CreateSymbolicLink(Marker("alice"), elsewhere + "\\x"));
       },
       false, "is a link, removed"},
      {"a users folder that is a junction to a folder with a marker", "alice",
       [&] {
         // Carries the right name in the junction's target, so a look-up that followed the
         // junction would succeed.
         machine_.WriteFile(elsewhere + "\\alice.autostart", "");
         // The junction takes the folder's own name, so the folder has to go first; it is still
         // empty at this point.
         ASSERT_TRUE(platform::fs::Remove(UsersFolder()));
         ASSERT_TRUE(platform::fs::CreateJunction(UsersFolder(), elsewhere));
       },
       false, "reparse point"},
      {"a marker another user made", "alice",
       [this] {
         machine_.WriteFile(Marker("alice"), "");
         // Apart from the owner this is the plain marker of the first row, so ownership alone
         // decides.
         ASSERT_TRUE(platform::security::TakeOwnership(machine_.Root(), Marker("alice"), users_["bob"].sid));
       },
       false, "is owned by " + users_["bob"].sid},
      {"a marker that cannot be looked at", "alice",
       [&] {
         machine_.WriteFile(Marker("alice"), "");
         auto hold = platform::fs::HoldExclusive(Marker("alice"));
         ASSERT_TRUE(hold) << hold.error().Message();
         // Moved to the outer variable, or the hold would end with this step and the marker could
         // be read again.
         held = std::move(*hold);
       },
       false, "Ignoring autostart marker"},
      {"a name longer than a file name may be", std::string(300, 'a'), [] {}, false,
       "Ignoring autostart marker"},
      {"a name that climbs out of the users folder", "..",
       [this] { machine_.WriteFile(Marker(".."), ""); }, false, "a relative folder"},
      {"a name with a separator", "sub\\alice",
       [this] { machine_.WriteFile(Marker("sub\\alice"), ""); }, false, "separator"},
      {"a device name", "CON", [this] { machine_.WriteFile(Marker("CON"), ""); }, false,
       "device name"},
  };
  machine_.RunAs(platform::machine::kSystemSid, true);  // the folders are cleared as SYSTEM
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets go of the marker held by the previous case before its folder is deleted.
    held = platform::fs::File();
    ASSERT_TRUE(files::RemoveAll(wl_.ProgramDataPath().Join("users")));
    // The link targets are cleared too, so that no case finds files another one planted.
    ASSERT_TRUE(files::RemoveAll(localpath::NewFromPublicString(elsewhere).value()));
    ASSERT_TRUE(files::MkdirAll(wl_.ProgramDataPath().Join("users")));
    c.plant();

    // Made after planting, so it holds just the lines of the look-up, and renewed for each case.
    const LogCapture log;
    users::WindowsUser user = users_["alice"];
    // Only the name changes while the sid stays alice's: the marker is looked up by account name.
    user.name = c.user;
    EXPECT_EQ(ShouldForceAutostartAfterImport(wl_, user), c.forced);
    if (c.logged.empty()) {
      // Covers both outcomes without a message: a marker that counts and one that is simply
      // missing.
      EXPECT_TRUE(log.With("autostart marker").empty());
    } else {
      // Exactly one line, so a refused marker is neither passed over silently nor reported twice.
      EXPECT_EQ(log.With(c.logged).size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(Marker("alice")))) << "a link is removed as a link";
  }
}

// The user's own run reads the marker that the migration left in the users
// folder only SYSTEM and Administrators may list: it counts there.
TEST_F(AutostartTest, TheMigrationsMarkerCountsForItsUserWhoMayNotListTheUsersFolder) {
  machine_.RunAs(platform::machine::kSystemSid, true);
  // Makes Administrators the owner and gives full access to them and SYSTEM alone, inherited by
  // files and folders below. The P flag keeps out entries from the parent folder that might let
  // alice in.
  ASSERT_TRUE(platform::security::SetFileSecurity(machine_.Root(), UsersFolder(),
                                                  "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
  machine_.WriteFile(Marker("alice"), "");
  // The same protected list with one more entry: alice has full access to her own marker, though
  // not to the folder around it.
  ASSERT_TRUE(platform::security::SetFileSecurity(
      machine_.Root(), Marker("alice"), "O:BAD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;" + users_["alice"].sid + ")"));
  // Only now switches to alice, since the steps above need SYSTEM's rights on the folder.
  machine_.RunAs(users_["alice"].sid, false);
  // The premise of the test: were the folder open to her, the look-up by path would not be
  // exercised.
  ASSERT_FALSE(platform::fs::Folder::Open(UsersFolder())) << "alice may not list it";

  const LogCapture log;
  EXPECT_TRUE(ShouldForceAutostartAfterImport(wl_, users_["alice"]));
  EXPECT_TRUE(log.With("autostart marker").empty());
  // Still run as alice, for a marker that does not exist: even where the folder cannot be listed,
  // a missing one reads as false.
  EXPECT_FALSE(ShouldForceAutostartAfterImport(wl_, users_["bob"])) << "bob has none";
}

// ---- Removing the start-at-logon entries ----

TEST_F(AutostartTest, TheBrandsStartupEntriesAreRemovedFromEveryHiveAndOthersKept) {
  // Every hive that is loaded: bob logs on so that his is.
  auto logged_on = platform::security::Logon(machine_.Root(), "bob");
  ASSERT_TRUE(logged_on) << logged_on.error().Message();
  machine_.RunAs(platform::machine::kSystemSid, false);
  const std::string dfn = wl_.DataFolderName();
  const std::string alice = users_["alice"].sid;
  const std::string bob = users_["bob"].sid;
  const std::string system = platform::machine::kSystemSid;
  // The removal goes by the value's name, so the content only has to be a binary value.
  const std::vector<std::uint8_t> enabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto set_binary = [&](const std::string& sid, std::string_view name) {
    Set(sid, kStartupApprovedRunKey, name, [&](registry::Key& k) { return k.SetBinaryValue(name, enabled); });
  };
  // The hives differ on purpose: alice has the brand's value in both keys, bob has it in the Run
  // key only, and SYSTEM has it in the StartupApproved key only. The foreign values show that the
  // keys themselves are not deleted.
  SetText(alice, kRunKey, dfn, "\"C:\\app.exe\" --autostart");
  SetText(alice, kRunKey, "OneDrive", "C:\\onedrive.exe");
  set_binary(alice, dfn);
  set_binary(alice, "OneDrive");
  SetText(bob, kRunKey, wintext::FoldCase(dfn), "x");  // names are found in any letter case
  set_binary(system, dfn);
  // Gives SYSTEM a Run key that lacks the brand's value, the one situation here that leads to a
  // log line.
  SetText(system, kRunKey, "Other", "y");

  const LogCapture log;
  auto deleted = DeleteShouldRunAtStartup(wl_);
  ASSERT_TRUE(deleted) << deleted.error().Message();

  // Looks at both keys in all three hives, including pairs that never held the value.
  for (const auto& sid : {alice, bob, system}) {
    EXPECT_FALSE(Has(sid, kRunKey, dfn)) << sid;
    EXPECT_FALSE(Has(sid, kStartupApprovedRunKey, dfn)) << sid;
  }
  EXPECT_TRUE(Has(alice, kRunKey, "OneDrive"));
  EXPECT_TRUE(Has(alice, kStartupApprovedRunKey, "OneDrive"));
  EXPECT_TRUE(Has(system, kRunKey, "Other"));
  // A hive that has the key without the value is logged, one without it not.
  EXPECT_EQ(log.With("could not clear key").size(), 1u);
  // Pins the single line to SYSTEM's Run key. Bob has no StartupApproved key at all, so nothing is
  // logged for him.
  EXPECT_EQ(log.With(fmt::format("could not clear key {} {} for sid {}", kRunKey, dfn, system)).size(), 1u);

  // Nobody holds either value any more: still no error.
  ASSERT_TRUE(DeleteShouldRunAtStartup(wl_));
}

TEST_F(AutostartTest, AnUnreadableProfileListIsTheRemovalsError) {
  machine_.RunAs(platform::machine::kSystemSid, false);
  SetText(users_["alice"].sid, kRunKey, wl_.DataFolderName(), "x");
  // The hives to clean are found through this list, so without it the removal cannot begin.
  ASSERT_TRUE(reg::RecursiveDeleteRegistryKey(registry::HKLM, kProfileList));

  auto deleted = DeleteShouldRunAtStartup(wl_);
  ASSERT_FALSE(deleted);
  // The error comes before any hive is touched, so alice's entry is still there.
  EXPECT_TRUE(Has(users_["alice"].sid, kRunKey, wl_.DataFolderName()));
}

// ---- A log-on runs the user's Autostart task ----

class LogonTest : public AutostartTest {
 protected:
  void SetUp() override {
    AutostartTest::SetUp();
    // This program takes the updater's place in the registered tasks. It has to be installed at
    // the exact path that the tasks are created with below.
    machine_.InstallProgram(ZARVO_AUTOSTART_TOOL, Updater());
    // The stand-in run as each user leaves its result beside itself.
    ASSERT_TRUE(platform::security::SetFileSecurity(machine_.Root(), kRoot, "D:(A;;0x2;;;BU)"));
    // Bob gets a session of his own beside alice's at the console, which is why his starts are
    // expected in session 2 and hers in session 1.
    ASSERT_TRUE(platform::security::Logon(machine_.Root(), "bob"));
    // The task manager registers both users' Autostart tasks, as SYSTEM.
    machine_.RunAs(platform::machine::kSystemSid, false);
    auto service = ts::Connect();
    ASSERT_TRUE(service) << service.error().Message();
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", "http://127.0.0.1:1"};
    // Hands the task manager the updater's path, a target for its events that nothing listens on,
    // and fixed functions in place of the real environment.
    taskmanager::Environment env{Updater(), remotestats::Stats::New(values, httputil::NewHttpClient()),
                                 [] { return taskmanager::LocalTime(); }, [] { return 0; }};
    taskmanager::TM tm(std::move(*service), wl_.DataFolderName(), std::move(env));
    // Both users get a task in every test, so a log-on that ran the wrong one would be noticed.
    for (const char* name : {"alice", "bob"}) ASSERT_TRUE(tm.CreateAutostartTask(users_[name]));
    tm.Close();
  }

  // Logs `name` on (fires the logon trigger) and waits for the result of the
  // Autostart run; gives its "error" and "log".
  nlohmann::json LogOn(const std::string& name) {
    auto fired = ts::FireTrigger(machine_.Root(), ts::TriggerType::Logon, name);
    EXPECT_TRUE(fired) << fired.error().Message();
    if (!fired) return {};
    // Two tasks are registered but one may fire, as each is bound to the log-on of its own user.
    EXPECT_EQ(fired->size(), 1u);
    for (const auto& result : *fired) {
      // The task lies in a folder named by the user's sid, so this also checks whose task was run.
      EXPECT_EQ(result.path, fmt::format("\\{}\\{}\\Autostart", wl_.DataFolderName(), users_[name].sid));
      EXPECT_FALSE(result.error) << result.error->Message();
    }
    const auto file = machine_.Host(fmt::format("{}\\autostart-{}.json", kRoot, users_[name].sid));
    // The task runs as a separate process that reports through this file alone, hence the wait. On
    // a timeout the test is marked as failed and gets an empty result.
    if (!testing_support::WaitFor([&] { return std::filesystem::exists(file); }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "no result of the Autostart run of " << name;
      return {};
    }
    return nlohmann::json::parse(machine_.ReadFile(fmt::format("{}\\autostart-{}.json", kRoot, users_[name].sid)));
  }
};

TEST_F(LogonTest, AfterAnImportTheLogOnStartsTheApplicationWithItsWindowForThatUserOnly) {
  // As the migration leaves it: the Administrators' file.
  machine_.WriteFile(Marker("bob"), "");
  // The test has switched to SYSTEM in SetUp; the owner is still set explicitly so that the marker
  // has the one the rule asks for.
  ASSERT_TRUE(platform::security::TakeOwnership(machine_.Root(), Marker("bob"), platform::security::kSidAdministrators));
  SetText(users_["bob"].sid, kRunKey, wl_.DataFolderName(), "x");  // the marker wins over the entry

  auto result = LogOn("bob");
  EXPECT_EQ(result["error"], "");
  EXPECT_EQ(Pending(wl_), std::vector<std::string>{"bob WasActive=1 Current=1"});
  // Two starts in order: the task's own run, then the maintenance run it begins in the same
  // session. Bob is a standard user, so neither is elevated, and alice does not appear although
  // she has a task too.
  EXPECT_EQ(UpdaterStarts(), (std::vector<std::string>{"bob:2 [\"-autostart\"]", "bob:2 [\"-maintain\"]"}));
  // The marker is left for the migration's clean-up.
  EXPECT_TRUE(std::filesystem::exists(machine_.Host(Marker("bob"))));
}

TEST_F(LogonTest, ALogOnWithTheApplicationsOwnEntryStartsNothing) {
  // With no marker the application's own entry decides, and the older setting is not reached.
  SetText(users_["alice"].sid, kRunKey, wl_.DataFolderName(), "x");

  auto result = LogOn("alice");
  EXPECT_EQ(result["error"], "");
  EXPECT_EQ(Pending(wl_), std::vector<std::string>{});
  // The task itself still runs; what must be missing is a second start with -maintain.
  EXPECT_EQ(UpdaterStarts(), std::vector<std::string>{"alice:1(elevated) [\"-autostart\"]"});
}

TEST_F(LogonTest, ALogOnWithoutMarkerOrEntryStartsTheApplicationInTheTray) {
  auto result = LogOn("alice");
  EXPECT_EQ(result["error"], "");
  // Without a marker WasActive is 0, which is what sets this start apart from the one after an
  // import.
  EXPECT_EQ(Pending(wl_), std::vector<std::string>{"alice WasActive=0 Current=1"});
  // alice is an administrator: her tasks run at the highest level, and the
  // maintenance run is started as the Autostart run itself runs.
  EXPECT_EQ(UpdaterStarts(),
            (std::vector<std::string>{"alice:1(elevated) [\"-autostart\"]", "alice:1(elevated) [\"-maintain\"]"}));
}

}  // namespace
}  // namespace autostart
