// The updater's self-update against the stand-in release server publishing
// the stand-in bootstrapper, on a simulated machine with alice's desktop
// application running. The test runs as SYSTEM, as the maintenance run does.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_sink/http_sink.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "release-fixture/publish.h"
#include "simcontrol/machine.h"
#include "testing/fake_apps.h"
#include "testing/records.h"
#include "testing/release_fixture.h"
#include "testing/scoped_env.h"
#include "update/windows/zarvoupdate/selfupdate/selfupdate.h"
#include "update/windows/zarvoupdate/selfupdate/staging.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace selfupdate {
namespace {

using localpath::LPath;
using testing_support::ScopedEnv;

constexpr const char* kUpdater = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";
constexpr const char* kNewUpdater = "C:\\Staging\\ZarvoUpdate.exe";
constexpr const char* kMarker = "C:\\ProgramData\\Zarvo\\selfupdate.txt";
const std::vector<std::string> kSilentArgs = {"-q", "-silent", "-norestart", "/forcedecision",
                                              "REBOOT=ReallySuppress", "MSIRESTARTMANAGERCONTROL=Disable"};

// The simulated machine starts only host files marked executable, and no file
// the updater writes is (Windows runs any .exe): a bootstrapper it downloaded
// is refused with ERROR_BAD_EXE_FORMAT until the machine runs such files.

// While it lives, the host reaps this process's children itself (SIGCHLD
// ignored): the exit codes of the programs it waits for cannot be read.
class LostExitCodes {
 public:
  // The SIGCHLD disposition belongs to the whole process, not to this object, so the previous one
  // is saved here and must be put back. While the signal is ignored, a finished child leaves no
  // status behind and waiting for it ends in an error instead of an exit code.
  LostExitCodes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &saved_);
  }
  ~LostExitCodes() { sigaction(SIGCHLD, &saved_, nullptr); }
  LostExitCodes(const LostExitCodes&) = delete;
  LostExitCodes& operator=(const LostExitCodes&) = delete;

 private:
  struct sigaction saved_ {};
};

class SelfUpdateTest : public client::testing::ReleaseTest {
 protected:
  void SetUp() override {
    // The two files differ in content, so reading kUpdater after a run tells whether it was
    // replaced.
    machine_.WriteFile(kUpdater, "old updater");
    machine_.WriteFile(kNewUpdater, "new updater");
    std::filesystem::create_directories(machine_.Host("C:\\ProgramData\\Zarvo"));  // the marker's folder
    machine_.RunAs(platform::machine::kSystemSid, true);
  }

  // Publishes the stand-in bootstrapper as the installer of `version`.
  void PublishBootstrapper(tavrilon::core::Version version) {
    std::filesystem::create_directories(Host() / "boot");
    // FailuresAndNothingDue publishes once per case into the same folder; without
    // overwrite_existing the second copy would throw because the file is already there.
    std::filesystem::copy_file(ZARVO_FAKE_BOOTSTRAPPER, Host() / "boot" / "ZarvoSetup.exe",
                               std::filesystem::copy_options::overwrite_existing);
    releasefixture::BootstrapperRelease release{.release = {client::testing::kKey, client::testing::kChannel, version, ""},
                                                .files = {Host() / "boot" / "ZarvoSetup.exe"}};
    auto published = releasefixture::PublishBootstrapper(Host() / "tree", release);
    // A fatal assertion leaves only this helper, so the calling test goes on after a failed
    // publish, though it is marked as failed.
    ASSERT_TRUE(published.has_value()) << published.error().Message();
  }

  // The environment borrows the raw pointer held by client_, so call this only after client_ has
  // its final value; the unreachable case below swaps the client first. Tests that look at remote
  // events pass the address of their own sink in place of the default.
  SelfUpdateEnv Env(std::string self_version = "2.0.0.0", std::string events = "http://127.0.0.1:1") const {
    remotestats::BuildValues values{self_version, "test", "ZarvoUpdate.exe", std::move(events)};
    return {client_.get(), remotestats::Stats::New(values, httputil::NewHttpClient({})), self_version,
            LPath::FromRaw("C:/ProgramData/Zarvo/selfupdate.txt"), "Zarvo"};
  }

  // How the bootstrapper was called, one entry per run.
  std::vector<nlohmann::json> Runs() const { return testing_support::ReadJsonLines(calls_); }
  bool MarkerExists() const { return std::filesystem::exists(machine_.Host(kMarker)); }

  // Must stay above calls_env_: members are initialised in the order of declaration, and
  // calls_env_ reads this path.
  const std::filesystem::path calls_ = machine_.Root() / "bootstrapper.jsonl";
  ScopedEnv calls_env_{"FAKE_BOOTSTRAPPER_CALLS", calls_.string()};
  ScopedEnv marker_env_{"FAKE_BOOTSTRAPPER_MARKER", kMarker};
  ScopedEnv new_env_{"FAKE_BOOTSTRAPPER_NEW", kNewUpdater};
  ScopedEnv target_env_{"FAKE_BOOTSTRAPPER_TARGET", kUpdater};
  updatecheck::testing::FakeApps apps_{machine_};
};

TEST_F(SelfUpdateTest, NewerBootstrapperFromAProtectedFolderReplacesTheUpdater) {
  PublishBootstrapper({2, 1, 0, 0});
  StartServer();
  apps_.Start("alice");

  logger::Capture log;
  const auto result = UpdateSelf(Env(), Channel());
  EXPECT_TRUE(result.updated);
  EXPECT_TRUE(log.Contains("updateself new version 2.0.0.0 <= 2.1.0.0"));
  EXPECT_EQ(apps_.Received("alice"),
            std::vector<std::string>{"NewZarvoUpdateVersionAvailable {\"Version\":\"2.1.0.0\"}"});
  EXPECT_EQ(machine_.ReadFile(kMarker), "self");

  // Downloaded into a fresh folder below <temp>\Zarvo that only
  // Administrators and SYSTEM may write.
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(machine_.Host("C:\\Windows\\SystemTemp\\Zarvo"))) {
    folders.push_back(entry.path().filename().string());
  }
  // Fatal, because folders[0] is read right after it and would be out of bounds on an empty list.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].starts_with("update-")) << folders[0];
  const std::string program = "C:\\Windows\\SystemTemp\\Zarvo\\" + folders[0] + "\\ZarvoSetup.exe";
  auto security = platform::security::GetNamedSecurityInfo(program);
  ASSERT_TRUE(security.has_value()) << security.error().Message();
  // The vectors are compared element by element, so the order of the two SIDs counts too. A
  // further account allowed to write the program would make the lists differ.
  EXPECT_EQ(platform::security::AllowedSids(*security, platform::security::kFileWriteData), (std::vector<std::string>{platform::security::kSidAdministrators,
                                                       platform::security::kSidLocalSystem}));

  // The message after << is evaluated only when the assertion fails, so error() is not called on a
  // successful result. The same pattern is used throughout these tests.
  ASSERT_TRUE(result.err.has_value()) << result.err.error().Message();
  EXPECT_EQ(machine_.ReadFile(kUpdater), "new updater");
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"].get<std::vector<std::string>>(), kSilentArgs);
  EXPECT_EQ(runs[0]["marker"], "self");  // written before the bootstrapper started
  EXPECT_EQ(runs[0]["sid"], platform::machine::kSystemSid);
  EXPECT_EQ(runs[0]["image"], program);

  // A second self-update gets a folder of its own and deletes the first one;
  // other entries of the parent folder stay. Links in an old folder, or an
  // old folder's name on a link, go as links: what they lead to stays.
  machine_.WriteFile("C:\\Windows\\SystemTemp\\Zarvo\\update-notours\\keep.txt", "keep");
  machine_.WriteFile("C:\\elsewhere\\keep.txt", "keep");
  const std::string old = "C:\\Windows\\SystemTemp\\Zarvo\\" + folders[0];
  // Both junctions lead to C:\elsewhere, one from inside the old folder and one standing in the
  // place of an old folder. A clean-up that followed either of them would delete the keep.txt
  // checked below.
  ASSERT_TRUE(platform::fs::CreateJunction(old + "\\linked", "C:\\elsewhere"));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\Windows\\SystemTemp\\Zarvo\\update-0123456789abcdef", "C:\\elsewhere"));
  ASSERT_TRUE(UpdateSelf(Env(), Channel()).err.has_value());
  const auto again = Runs();
  // The calls file was not cleared in between, so entry 0 is the first run and entry 1 the second.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[1]["image"], again[0]["image"]);
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(old)));
  EXPECT_EQ(machine_.ReadFile("C:\\elsewhere\\keep.txt"), "keep");
  // This folder shares the update- prefix with the download folders but must survive, so a
  // clean-up going by the prefix alone would fail here.
  EXPECT_EQ(machine_.ReadFile("C:\\Windows\\SystemTemp\\Zarvo\\update-notours\\keep.txt"), "keep");
}

// Each case also looks at the step's remote event: sent once with the
// returned error when the self-update failed, never otherwise.
TEST_F(SelfUpdateTest, FailuresAndNothingDue) {
  // The defaults describe an elevated run with a reachable server that decides to update, and each
  // case names only what differs. Designated initialisers must follow the order of these fields,
  // so a new field has to be set at its matching place in the cases.
  struct Case {
    const char* name;
    tavrilon::core::Version published;
    std::vector<fakes::FaultRule> faults;
    bool unreachable = false;
    bool elevated = true;
    const char* exit_code = "0";
    bool exit_code_lost = false;
    // Follows the decision, not the success: it stays true for failures after the version
    // comparison, and is false when nothing is due or no metadata arrived to compare with.
    bool updated = true;
    std::string error_prefix;  // empty: no error
    bool ran = false;
    bool marker = false;
  };
  const std::vector<Case> cases = {
      {.name = "equal version", .published = {2, 0, 0, 0}, .updated = false},
      {.name = "older version", .published = {1, 9, 0, 0}, .updated = false},
      {.name = "wrong hash",
       .published = {2, 1, 0, 0},
       .faults = {{.prefix = "/download/data/", .action = fakes::Fault::WrongBytes}},
       .error_prefix = "DownloadBootstrapper: FileHasIncorrectChecksum: expected:"},
      {.name = "install fails",
       .published = {2, 1, 0, 0},
       .exit_code = "1603",
       .error_prefix = "ExecZarvoUpdateUpdate: ",
       .ran = true,
       .marker = true},
      {.name = "failed install whose exit code is lost",
       .published = {2, 1, 0, 0},
       .exit_code = "1603",
       .exit_code_lost = true,
       .error_prefix = "ExecZarvoUpdateUpdate: exit status unknown",
       .ran = true,
       .marker = true},
      {.name = "server unreachable",
       .published = {2, 1, 0, 0},
       .unreachable = true,
       .updated = false,
       .error_prefix = "GetBootstrapperMetadata: "},
      {.name = "folder cannot be protected", .published = {2, 1, 0, 0}, .elevated = false,
       .error_prefix = "secure tmppath: "},
  };
  const auto alice = platform::machine::Load(machine_.Root())->FindAccountByName("alice")->sid;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole loop, so each case clears the traces of the one before. The
    // marker left by a failed install, for example, would break the unreachable case, which
    // expects none. Removing a file that does not exist is no error.
    std::filesystem::remove(calls_);
    std::filesystem::remove(machine_.Host(kMarker));
    machine_.WriteFile(kUpdater, "old updater");
    PublishBootstrapper(c.published);
    StartServer(c.faults);
    if (c.unreachable) client_ = std::make_unique<client::TavrilonClient>(MakeClient("http://127.0.0.1:1/desktop"));
    // Publishing and starting the server come first, still as SYSTEM; only the update itself runs
    // as alice without elevation.
    if (!c.elevated) machine_.RunAs(alice, false);
    ScopedEnv exit_env("FAKE_BOOTSTRAPPER_EXIT", c.exit_code);
    auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
    ASSERT_TRUE(sink.has_value()) << sink.error().Message();

    logger::Capture log;
    // Held in an optional so that child statuses are lost only around UpdateSelf; reset() restores
    // the signal handling before the checks and the next case.
    std::optional<LostExitCodes> lost;
    if (c.exit_code_lost) lost.emplace();
    const auto result = UpdateSelf(Env("2.0.0.0", (*sink)->Url()), Channel());
    lost.reset();
    // Back to SYSTEM for each case, since the next one publishes and runs under whatever account
    // is set here.
    machine_.RunAs(platform::machine::kSystemSid, true);

    EXPECT_EQ(result.updated, c.updated);
    const auto events = (*sink)->Records();
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(result.err.has_value()) << result.err.error().Message();
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_FALSE(result.err.has_value());
      EXPECT_TRUE(result.err.error().Message().starts_with(c.error_prefix)) << result.err.error().Message();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]["json"]["Name"], "UpdateSelf");
      // The event must carry the whole returned text, step prefix included, because UpdateSelf
      // records the already wrapped error.
      EXPECT_EQ(events[0]["json"]["Error"], result.err.error().Message());
      EXPECT_FALSE(log.Contains("Completed zarvoupdate.self"));
    }
    EXPECT_EQ(Runs().size(), c.ran ? 1u : 0u);
    EXPECT_EQ(MarkerExists(), c.marker);
    EXPECT_EQ(machine_.ReadFile(kUpdater), "old updater");
    if (!c.elevated) {  // the folder it could not protect is not left behind
      // The temporary folder is that of the running account, hence alice's. is_empty throws on a
      // missing path, so this also shows that the parent folder was created and only the new
      // folder below it removed.
      EXPECT_TRUE(std::filesystem::is_empty(machine_.Host("C:\\Users\\alice\\AppData\\Local\\Temp\\Zarvo")));
    }
    if (!c.updated && c.error_prefix.empty()) {
      EXPECT_TRUE(log.Contains("updateself OK 2.0.0.0 >= " + c.published.String()));
      // When nothing is due the decision rests on the metadata alone, and no file is requested.
      EXPECT_TRUE(FileRequests().empty());
    }
  }
}

TEST_F(SelfUpdateTest, UnparsableOwnVersionUpdatesToRepair) {
  PublishBootstrapper({1, 0, 0, 0});  // older than anything, still installed
  StartServer();
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
  ASSERT_TRUE(sink.has_value()) << sink.error().Message();
  logger::Capture log;
  const auto result = UpdateSelf(Env("dev-build", (*sink)->Url()), Channel());
  EXPECT_TRUE(result.updated);
  EXPECT_TRUE(log.Contains("parseSelfVersion: Format not d.d.d.d"));
  EXPECT_TRUE(log.Contains("parsing version failed, updating to attempt repair"));
  EXPECT_EQ(machine_.ReadFile(kMarker), "self");
  ASSERT_TRUE(result.err.has_value()) << result.err.error().Message();
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_EQ(machine_.ReadFile(kUpdater), "new updater");
  // The update succeeded, and the unparsable version is still reported.
  const auto events = (*sink)->Records();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["json"]["Name"], "UpdateSelf");
  EXPECT_TRUE(events[0]["json"]["Error"].get<std::string>().starts_with("parseSelfVersion: Format not d.d.d.d"));
}

// Calls CheckUnchanged directly, because UpdateSelf offers no point between download and check at
// which a test could alter the file. The same hash is accepted for the original content and
// refused once the content differs.
TEST_F(SelfUpdateTest, ProgramChangedAfterTheDownloadIsRefused) {
  machine_.WriteFile("C:\\Windows\\SystemTemp\\dl\\Setup.exe", "setup");
  const LPath program = LPath::FromRaw("C:/Windows/SystemTemp/dl/Setup.exe");
  auto sha = verify::ShaSum(program);
  ASSERT_TRUE(sha.has_value());
  EXPECT_TRUE(staging::CheckUnchanged(program, *sha).has_value());

  machine_.WriteFile("C:\\Windows\\SystemTemp\\dl\\Setup.exe", "tampered");
  auto refused = staging::CheckUnchanged(program, *sha);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(client::kErrWrongChecksum)) << refused.error().Message();
  // The hash expected comes before the one found, so the message must start with the value
  // computed from the first content.
  EXPECT_TRUE(refused.error().Message().starts_with("FileHasIncorrectChecksum: expected:" + *sha + " actual:"));
}

}  // namespace
}  // namespace selfupdate
