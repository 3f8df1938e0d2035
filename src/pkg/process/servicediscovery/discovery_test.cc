// Looking records up and pruning them, with real processes on a simulated
// machine: alice (the console user, running the test) and bob.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg/file/userfolder/userfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"

namespace servicediscovery {
namespace {

namespace proc = platform::process;

// Put writes below this folder and discovery_ reads it, so a record stored by one is what the
// other looks up.
constexpr std::string_view kDir = "C:\\Users\\alice\\AppData\\Roaming\\Brand\\ServiceDiscovery";
constexpr std::string_view kTool = "C:\\Tools\\fake_process.exe";

// Fixture with a simulated machine, a long-running program to start on it, and a Discovery over
// alice's folder. Tests write record files by hand and then call Find or Validate, so the records
// can be ones that Register would not write.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    // Start launches this path, so the program has to be installed before a test body runs.
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, kTool);
    // Tests begin with an existing, empty folder, so a failed look-up is about the record and not
    // about the folder.
    std::filesystem::create_directories(machine_.Host(kDir));
  }

  // A process that runs until the test ends, as alice or (when `sid` is
  // given) as another account.
  proc::ProcessInformation Start(const std::string& sid = {}) {
    // The first argument repeats the program's own path, as a Windows command line expects; the
    // option comes after it.
    const std::vector<std::string> args{std::string(kTool), "--sleep-forever"};
    auto started = sid.empty()
                       ? proc::CreateProcess(kTool, proc::BuildCommandLine(args))
                       : proc::StartProcessAs(machine_.Root(), {sid, false, 0}, kTool, proc::BuildCommandLine(args));
    // ASSERT macros need a function returning void, so a failed start throws and ends the test
    // that way.
    if (!started) throw std::runtime_error(started.error().Message());
    return std::move(*started);
  }

  // The id of a process that has ended.
  std::uint32_t DeadPid() {
    // A process really started and ended gives an id the machine did hand out, unlike a made-up
    // number that might belong to something running.
    auto started = Start();
    // TerminateProcess only begins the ending. The wait that follows lets it complete, because
    // until then the id could still be opened as a live process.
    EXPECT_TRUE(proc::TerminateProcess(started.process, 1));
    EXPECT_EQ(proc::WaitForSingleObject(started.process, 5000).value_or(0), proc::kWaitObject0);
    return started.pid;
  }

  // Writes the content as it stands under exactly this file name, without lower-casing the name or
  // comparing it with the Name inside. That lets a test store broken or mismatched records.
  void Put(std::string_view name, const std::string& content) const {
    machine_.WriteFile(fmt::format("{}\\{}", kDir, name), content);
  }
  [[nodiscard]] bool Exists(std::string_view name) const {
    return std::filesystem::exists(machine_.Host(kDir) / std::string(name));
  }
  [[nodiscard]] std::string BobSid() const {
    return platform::machine::Load(machine_.Root())->FindAccountByName("bob")->sid;
  }

  // Neither user is listed as an administrator; the test with bob's process depends on alice
  // having no right to open it.
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {}}};
  // Declared after machine_, so it is constructed when the machine exists and destroyed before the
  // machine goes.
  const Discovery discovery_ = NewWithDatadir(kDir);
};

// A record is found through the lower-cased name, while the Service returned carries the Name
// stored in the file.
TEST_F(DiscoveryTest, FindsTheRecordOfARunningComponentByAnyLetterCase) {
  auto app = Start();
  // Doubled braces are how fmt writes a literal brace, so the file holds
  // {"Name":"windowsapp","Pid":N} without a Port.
  Put("windowsapp", fmt::format(R"({{"Name":"windowsapp","Pid":{}}})", app.pid));

  for (std::string_view name : {"windowsapp", "WindowsApp", "WINDOWSAPP"}) {
    auto found = discovery_.Find(name);
    ASSERT_TRUE(found) << name << ": " << found.error().Message();
    EXPECT_EQ(*found, (Service{"windowsapp", app.pid, 0})) << "no Port: 0";
  }
  // A successful look-up leaves the record in place.
  EXPECT_TRUE(Exists("windowsapp"));

  // Letters beyond ASCII are lowered too: the record of "ÄPP" is the file äpp.
  Put("äpp", fmt::format(R"({{"Name":"ÄPP","Pid":{},"Port":7}})", app.pid));
  for (std::string_view name : {"äpp", "ÄPP", "ÄpP"}) {
    auto found = discovery_.Find(name);
    ASSERT_TRUE(found) << name << ": " << found.error().Message();
    // The result keeps the capitals of the stored Name although the file name is in lower case.
    EXPECT_EQ(*found, (Service{"ÄPP", app.pid, 7}));
  }
}

// An access-denied answer proves that the process exists, so Find must return the record. Treating
// it like a failed open of an ended process would delete the records of services running under
// other accounts.
TEST_F(DiscoveryTest, ProcessOfAnotherAccountCountsAsRunning) {
  auto service = Start(BobSid());
  ASSERT_EQ(proc::OpenProcess(0x120400, service.pid).error().Code(), platform::kErrorAccessDenied)
      << "the premise: alice may not query bob's process";
  Put("vss", fmt::format(R"({{"Name":"vss","Pid":{},"Port":50123}})", service.pid));

  auto found = discovery_.Find("vss");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->port, 50123);
}

// A look-up also prunes: when the pid can no longer be opened, Find deletes that one record, logs
// it and returns the OpenProcess error.
TEST_F(DiscoveryTest, RecordOfAnEndedProcessIsDeletedAndReported) {
  const auto pid = DeadPid();
  Put("windowsapp", fmt::format(R"({{"Name":"windowsapp","Pid":{},"Port":7}})", pid));
  // A bystander record, there to show that looking up one name leaves other files alone.
  Put("vss", R"({"Name":"vss","Pid":1})");
  logger::Capture capture;

  auto found = discovery_.Find("WindowsApp");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "OpenProcess: The parameter is incorrect.");
  EXPECT_FALSE(Exists("windowsapp"));
  EXPECT_TRUE(Exists("vss"));
  // The log line has the spelling the caller asked for, "WindowsApp", and not the record's
  // "windowsapp".
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{fmt::format(
                "service.disc => Found process (WindowsApp:{}), but pid seems dead OpenProcess: The parameter is incorrect.",
                pid)});

  // The file is gone by now, so the second look-up fails with a not-found error and adds no log
  // line.
  auto again = discovery_.Find("windowsapp");
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsNotExist(again.error())) << again.error().Message();
  EXPECT_EQ(capture.Lines().size(), 1U);
}

TEST_F(DiscoveryTest, MissingUnreadableAndForeignRecordsAreErrorsThatDeleteNothing) {
  // The mismatched records get an ended process's pid, so they would be deleted if the pid were
  // looked at before the Name.
  const auto dead = DeadPid();
  Put("broken", "{\"Name\":");
  // Records whose Name is not their own file's: never trusted, never used.
  Put("windowsapp", fmt::format(R"({{"Name":"vss","Pid":{}}})", dead));
  // In the raw string the doubled backslashes are JSON escapes, so the decoded Name is
  // ..\..\precious.
  Put("evil", fmt::format(R"({{"Name":"..\\..\\precious","Pid":{}}})", dead));
  Put("vss", R"({"Name":"vss","Pid":1})");
  machine_.WriteFile("C:\\Users\\alice\\AppData\\precious", "keep");
  logger::Capture capture;

  auto missing = discovery_.Find("zarvod");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), platform::kErrorFileNotFound) << missing.error().Message();
  EXPECT_TRUE(discovery_.Find("broken").error().Message().starts_with("decode service record: "));
  // The message gives the path of the file that was read, with the Name found inside it in quotes.
  EXPECT_EQ(discovery_.Find("windowsapp").error().Message(),
            fmt::format(R"(service record {}\windowsapp holds the name "vss")", kDir));
  EXPECT_TRUE(discovery_.Find("evil").error().Message().ends_with(R"(holds the name "..\\..\\precious")"));

  for (std::string_view name : {"broken", "windowsapp", "evil", "vss"}) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_EQ(machine_.ReadFile("C:\\Users\\alice\\AppData\\precious"), "keep");
  // Deleting a record writes a log line, so an empty capture confirms that nothing was pruned.
  EXPECT_TRUE(capture.Lines().empty());
}

// Validate goes through the whole folder. It removes a record when its Name belongs to its file
// and its process has ended, and passes over other entries without failing.
TEST_F(DiscoveryTest, ValidateDeletesOnlyRecordsOfEndedProcesses) {
  auto live = Start();
  const auto dead = DeadPid();
  std::filesystem::create_directories(machine_.Host(kDir) / "subfolder");
  Put("broken", "not json");
  Put("windowsapp", fmt::format(R"({{"Name":"windowsapp","Pid":{}}})", live.pid));
  // "Zarvod" lower-cased is the file name zarvod, so this counts as the file's own record and can
  // be pruned.
  Put("zarvod", fmt::format(R"({{"Name":"Zarvod","Pid":{}}})", dead));
  // A writer's temporary file and a record naming another file: left alone,
  // and the file they name is not touched either.
  Put("vss.tmp", fmt::format(R"({{"Name":"vss","Pid":{}}})", dead));
  // The pid has ended but the Name is windowsapp, so neither this file nor the live windowsapp
  // record may be removed.
  Put("other", fmt::format(R"({{"Name":"windowsapp","Pid":{}}})", dead));
  logger::Capture capture;

  ASSERT_TRUE(discovery_.Validate());

  EXPECT_FALSE(Exists("zarvod"));
  for (std::string_view name : {"subfolder", "broken", "windowsapp", "vss.tmp", "other"}) {
    EXPECT_TRUE(Exists(name)) << name;
  }
  // One deletion gives one log line, quoting the Name as the record spells it.
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{
                                 "service.disc.validate => un-registered stopped or invalid service => \"Zarvod\""});
}

// SYSTEM looks into users' folders: bob's discovery folder swapped for a
// junction to a folder only administrators may change leads its look-ups
// and its pruning nowhere, and nothing behind it is deleted.
TEST_F(DiscoveryTest, SystemDeletesNothingThroughAUsersFolderThatIsAJunction) {
  constexpr std::string_view kBobs = "C:\\Users\\bob\\AppData\\Roaming\\Brand\\ServiceDiscovery";
  const std::string victim = "C:\\Windows\\Kept\\windowsapp";
  // The record is stale and well formed, so the junction is what must keep it from being deleted.
  machine_.WriteFile(victim, fmt::format(R"({{"Name":"windowsapp","Pid":{}}})", DeadPid()));
  // Only the parent is created; the last component must stay free for the junction to take that
  // name.
  std::filesystem::create_directories(machine_.Host(kBobs).parent_path());
  // The junction is made as bob without elevation, since it is his own folder that he swaps.
  machine_.RunAs(BobSid(), false);
  ASSERT_TRUE(platform::fs::CreateJunction(kBobs, "C:\\Windows\\Kept"));
  machine_.RunAs(platform::machine::kSystemSid, true);
  const Discovery bobs = NewWithDatadir(kBobs);

  auto found = bobs.Find("windowsapp");
  // The look-up has to fail at the junction itself. A not-found or dead-process error would mean
  // that the path had been followed.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Code(), platform::fs::kErrorReparsePointEncountered) << found.error().Message();
  auto validated = bobs.Validate();
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().Code(), platform::fs::kErrorReparsePointEncountered) << validated.error().Message();
  EXPECT_TRUE(std::filesystem::exists(machine_.Host(victim)));
}

// SYSTEM works in bob's records only where bob's own folder is: whatever
// else his hive names keeps its records, however stale.
TEST_F(DiscoveryTest, SystemWorksInAUsersRecordsOnlyInAFolderOfHisOwnProfile) {
  constexpr std::string_view kBobs = "C:\\Users\\bob\\AppData\\Roaming\\Brand\\ServiceDiscovery";
  // Made before the first RunAs, so the short-lived process is started while the test still runs
  // as alice.
  const std::string stale = fmt::format(R"({{"Name":"windowsapp","Pid":{}}})", DeadPid());
  machine_.RunAs(BobSid(), false);
  // Created while running as bob, so the folder used at the end of the test is one he made
  // himself.
  ASSERT_TRUE(platform::fs::MkdirAll(kBobs));
  machine_.RunAs(platform::machine::kSystemSid, true);
  // This host folder stands behind the share path \\fileserver\drop\sd in the list below.
  std::filesystem::create_directories(machine_.Root() / "shares" / "fileserver" / "drop" / "sd");
  // A system folder, another user's profile and a network share: three places outside bob's
  // profile.
  const std::vector<std::string> elsewhere{"C:\\Windows\\System32", std::string(kDir), "\\\\fileserver\\drop\\sd"};
  for (const auto& folder : elsewhere) {
    SCOPED_TRACE(folder);
    machine_.WriteFile(folder + "\\windowsapp", stale);
    // NewForUser ties the folder to a SID, so the operations below can refuse a folder that is not
    // that user's own.
    const Discovery bobs = NewForUser(localpath::NewFromPublicString(folder).value(), BobSid());
    auto found = bobs.Find("windowsapp");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().Is(userfolder::kErrNotUsersOwn)) << found.error().Message();
    auto validated = bobs.Validate();
    ASSERT_FALSE(validated);
    EXPECT_TRUE(validated.error().Is(userfolder::kErrNotUsersOwn)) << validated.error().Message();
    EXPECT_FALSE(bobs.UnRegister({"windowsapp"}));
    EXPECT_FALSE(bobs.Register("other", 1, 2));
    // Comparing the content also catches a record that was rewritten instead of deleted.
    EXPECT_EQ(machine_.ReadFile(folder + "\\windowsapp"), stale);
    EXPECT_FALSE(std::filesystem::exists(machine_.Host(folder + "\\other")));
  }

  // The counterpart to the loop: the same stale record is pruned once the folder is in bob's own
  // profile, so the refusals above came from the location.
  const Discovery bobs = NewForUser(localpath::NewFromPublicString(kBobs).value(), BobSid());
  machine_.WriteFile(std::string(kBobs) + "\\windowsapp", stale);
  EXPECT_TRUE(bobs.Validate());
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(std::string(kBobs) + "\\windowsapp"))) << "pruned";
  // This is the temporary name the writer uses for the record vss. Register has to cope with the
  // leftover and leave no such file behind.
  machine_.WriteFile(std::string(kBobs) + "\\vss.tmp", "left over");
  ASSERT_TRUE(bobs.Register("VSS", 4242, 50123));
  EXPECT_EQ(machine_.ReadFile(std::string(kBobs) + "\\vss"), R"({"Name":"VSS","Pid":4242,"Port":50123})");
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(std::string(kBobs) + "\\vss.tmp")));
  ASSERT_TRUE(bobs.UnRegister({"vss"}));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(std::string(kBobs) + "\\vss")));
}

// A folder that cannot be listed is reported to the caller and does not pass for one with nothing
// to prune.
TEST_F(DiscoveryTest, ValidateOfAMissingFolderIsItsListingError) {
  auto result = NewWithDatadir("C:\\Users\\alice\\Nowhere").Validate();
  ASSERT_FALSE(result);
  EXPECT_TRUE(platform::IsNotExist(result.error())) << result.error().Message();
}

}  // namespace
}  // namespace servicediscovery
