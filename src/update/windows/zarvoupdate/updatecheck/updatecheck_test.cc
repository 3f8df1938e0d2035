// The update check against the stand-in release server, with the stand-in
// desktop applications of two users (alice, then bob) running.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/http_sink/http_sink.h"
#include "pkg/crashreport/recorder.h"
#include "pkg/file/fsutil/fsutil.h"
#include "platform/fs.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "simcontrol/machine.h"
#include "testing/fake_apps.h"
#include "testing/release_fixture.h"
#include "update/windows/zarvoupdate/updatecheck/updatecheck.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace updatecheck {
namespace {

using tavrilon::core::Version;

// One larger file, one small one and one in a subfolder, so a complete download also has to create
// a folder below Data\<version>. The tests publish this same content under different version
// numbers.
const client::testing::ReleaseTest::Content kBuild = {
    {"Zarvo.exe", std::string(30000, 'z')},
    {"zarvod.exe", "daemon"},
    {"shellext/ext.dll", "extension"},
};

// A call as the stand-in records it (protobuf's JSON form leaves false out).
std::string CheckCompleted(const std::string& v, bool has_new) {
  return "VersionCheckCompleted {" + std::string(has_new ? "\"HasNewVersion\":true," : "") + "\"Version\":\"" + v +
         "\"}";
}
std::string NewVersion(const std::string& v) { return "NewVersionAvailable {\"Version\":\"" + v + "\"}"; }

// Adds running desktop applications and a crash recorder to the release-server fixture. A test
// publishes a build, starts the server and the applications, runs the check with Env() and then
// compares what each user's application received.
class UpdateCheckTest : public client::testing::ReleaseTest {
 protected:
  void SetUp() override {
    machine_.RunAs(platform::machine::kSystemSid, true);  // as the maintenance run
    apps_.AddUser("bob");
    // The recorder is installed process-wide, so TearDown has to clear it again; otherwise it
    // would stay current after this test.
    crashreport::SetCurrent(recorder_);
  }
  void TearDown() override { crashreport::SetCurrent(nullptr); }

  // The default events address is one the tests also use as an unreachable server, so a test that
  // does not look at remote events needs no sink. The environment holds client_ as a plain
  // pointer: a test that replaces client_ must do so before calling Env, and client_ must outlive
  // the check.
  UpdateCheckEnv Env(std::string events = "http://127.0.0.1:1") const {
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", std::move(events)};
    return {datadir_, client_.get(), remotestats::Stats::New(values, httputil::NewHttpClient({}))};
  }
  std::vector<std::string> Received(const std::string& user) const { return apps_.Received(user); }

  testing::FakeApps apps_{machine_};
  std::shared_ptr<crashreport::Recorder> recorder_ = std::make_shared<crashreport::Recorder>();
};

TEST_F(UpdateCheckTest, NewerBuildDownloadedVerifiedStoredThenAnnouncedToEveryApp) {
  const auto build = Publish(kBuild, {1, 2, 0, 0});
  StartServer();
  apps_.Start("alice");
  apps_.Start("bob");
  // A link planted where the manifest would once have been written first.
  machine_.WriteFile("C:\\outside\\victim.txt", "victim");
  ASSERT_TRUE(files::MkdirAll(datadir_));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\Program Files\\Zarvo\\Data\\1.2.0.0.json.tmp",
                                               "C:\\outside\\victim.txt"));

  logger::Capture log;
  const auto check = DoUpdateCheck(Env(), {}, Channel());
  ASSERT_TRUE(check.err.has_value()) << check.err.error().Message();
  EXPECT_EQ(check.version, (Version{1, 2, 0, 0}));

  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.2.0.0\\shellext\\ext.dll"), "extension");
  auto saved = verify::LoadBuildReprIn(datadir_, "1.2.0.0", client_->AppExecutable());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, build);
  // Whole lists are compared, which fixes the order (VersionCheckCompleted before
  // NewVersionAvailable) and rules out repeated or extra calls.
  for (const char* user : {"alice", "bob"}) {
    EXPECT_EQ(Received(user), (std::vector<std::string>{CheckCompleted("1.2.0.0", true), NewVersion("1.2.0.0")}))
        << user;
  }
  for (const char* line : {"Local version: 0.0.0.0 Available version: 1.2.0.0",
                           "version check complete notified alice, hasNewVersion: true",
                           "version check complete notified bob, hasNewVersion: true",
                           "version check complete notified, hasNewVersion: true", "Starting download of version 1.2.0.0",
                           "saved buildinfo to C:\\Program Files\\Zarvo\\Data\\1.2.0.0.json",
                           "Downloaded version 1.2.0.0 to C:\\Program Files\\Zarvo\\Data\\1.2.0.0",
                           "new version notified!"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // Had the manifest been written through the planted link, this file would now hold JSON.
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\victim.txt"), "victim");
  std::vector<std::string> beside;  // no temporary file left but the planted link
  for (const auto& e : std::filesystem::directory_iterator(machine_.Host("C:\\Program Files\\Zarvo\\Data"))) {
    // The dot at the end of the prefix leaves out 1.2.0.0.json itself and matches names such as
    // 1.2.0.0.json.tmp, so the planted link is the one entry expected.
    if (e.path().filename().string().starts_with("1.2.0.0.json.")) beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"1.2.0.0.json.tmp"});
}

TEST_F(UpdateCheckTest, NoNewerBuildAnnouncesOnlyALocalBuildNewerThanCurrent) {
  struct Case {
    const char* name;
    Version server, local;
    bool current_manifest;  // Data\Current.json holds 1.2.0.0
    std::vector<std::string> lines;
    bool announced;
  };
  const Case cases[] = {
      {"equal", {1, 2, 0, 0}, {1, 2, 0, 0}, true,
       {"Local version 1.2.0.0 >= 1.2.0.0", "Current version: 1.2.0.0 Local version: 1.2.0.0"}, false},
      {"server older", {1, 1, 0, 0}, {1, 2, 0, 0}, true, {"Local version 1.2.0.0 >= 1.1.0.0"}, false},
      {"local newer than current", {1, 2, 0, 0}, {1, 3, 0, 0}, true,
       {"Current version: 1.2.0.0 Local version: 1.3.0.0", "Newer version available locally than currently installed"},
       true},
      {"current manifest missing", {1, 2, 0, 0}, {1, 3, 0, 0}, false,
       {"Current version: 0.0.0.0 Local version: 1.3.0.0"}, false},
  };
  apps_.Start("alice");
  ASSERT_TRUE(files::MkdirAll(datadir_).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same application runs through all cases, so its recorded calls are cleared to keep the
    // calls of one case out of the next.
    std::filesystem::remove(machine_.Root() / "calls-alice.jsonl");
    const auto current = Publish(kBuild, {1, 2, 0, 0});
    if (c.current_manifest) {
      ASSERT_TRUE(files::WriteFile(datadir_.Join("Current.json"), current.Save()).has_value());
    } else {
      // The cases before this one left a Current.json behind.
      ASSERT_TRUE(files::RemoveAll(datadir_.Join("Current.json")).has_value());
    }
    Publish(kBuild, c.server);
    StartServer();

    logger::Capture log;
    const auto check = DoUpdateCheck(Env(), c.local, Channel());
    ASSERT_TRUE(check.err.has_value()) << check.err.error().Message();
    // The server's version is returned even when it is older than the local one.
    EXPECT_EQ(check.version, c.server);
    std::vector<std::string> want{CheckCompleted(c.server.String(), false)};
    if (c.announced) want.push_back(NewVersion(c.local.String()));
    EXPECT_EQ(Received("alice"), want);
    for (const auto& line : c.lines) EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(log.Contains("Newer version available locally"), c.announced);
    // Without a newer build, no build file may be requested.
    EXPECT_TRUE(FileRequests().empty());
  }
}

TEST_F(UpdateCheckTest, UnreachableServerFailsWithTheLocalVersionAndNotifiesNobody) {
  apps_.Start("alice");
  client_ = std::make_unique<client::TavrilonClient>(MakeClient("http://127.0.0.1:1/desktop"));
  logger::Capture log;
  const auto check = DoUpdateCheck(Env(), {1, 0, 0, 0}, Channel());
  ASSERT_FALSE(check.err.has_value());
  EXPECT_EQ(check.version, (Version{1, 0, 0, 0}));
  EXPECT_TRUE(log.Contains("could not get list of clients : " + check.err.error().Message()));
  // Without an answer from the server there is no version to report, so even VersionCheckCompleted
  // is left out.
  EXPECT_TRUE(Received("alice").empty());
}

TEST_F(UpdateCheckTest, FailedDownloadIsVerifiedReportedAndNeitherStoredNorAnnounced) {
  Publish(kBuild, {1, 2, 0, 0});
  StartServer({{.prefix = "/download/data/", .action = fakes::Fault::Status, .body = "unavailable", .status = 503}});
  apps_.Start("alice");
  logger::Capture log;
  const auto check = DoUpdateCheck(Env(), {1, 0, 0, 0}, Channel());
  ASSERT_FALSE(check.err.has_value());
  // The error text is the body of the 503 answer.
  EXPECT_EQ(check.err.error().Message(), "unavailable");
  EXPECT_EQ(check.version, (Version{1, 2, 0, 0}));
  EXPECT_TRUE(log.Contains("unable to verify downloaded build => unavailable"));
  EXPECT_TRUE(log.Contains("Error downloading build :S => unavailable"));
  EXPECT_FALSE(fsutil::PathExists(datadir_.Join("1.2.0.0.json")));
  EXPECT_EQ(Received("alice"), std::vector<std::string>{CheckCompleted("1.2.0.0", true)});
  bool reported = false;
  for (const auto& e : recorder_->Exceptions()) reported = reported || e.Message() == "unavailable";
  EXPECT_TRUE(reported);
}

TEST_F(UpdateCheckTest, FirstAppFailingStopsTheNoticeButNotTheCheck) {
  Publish(kBuild, {1, 2, 0, 0});
  StartServer();
  // Alice comes first in the list, so her failure ends the round before bob is called.
  apps_.Start("alice", {"--fail", "VersionCheckCompleted"});
  apps_.Start("bob");
  logger::Capture log;
  const auto check = DoUpdateCheck(Env(), {}, Channel());
  ASSERT_TRUE(check.err.has_value()) << check.err.error().Message();
  EXPECT_TRUE(log.Contains("error contacting cli rpc error: code = Internal desc = told to fail"));
  EXPECT_TRUE(log.Contains("error notifying app of version check completed"));
  // The comma directly after "notified" marks the closing line; the line for one user has the name
  // there, as in "notified bob, hasNewVersion".
  EXPECT_FALSE(log.Contains("version check complete notified, hasNewVersion"));
  // bob got no VersionCheckCompleted; the build still arrived and was announced.
  EXPECT_EQ(Received("bob"), std::vector<std::string>{NewVersion("1.2.0.0")});
  EXPECT_TRUE(verify::LoadBuildReprIn(datadir_, "1.2.0.0", client_->AppExecutable()).has_value());
}

TEST_F(UpdateCheckTest, RemoteEventSentOnlyForAFailedCheckWithItsTag) {
  struct Case {
    const char* name;
    std::vector<fakes::FaultRule> faults;
    bool unreachable = false;
    Version local;
    std::string error;  // empty: no event
    std::vector<std::string> tags;
  };
  // "any" merely marks that an event is expected: the event's text is compared with the error the
  // check returned. Only the failed download carries a tag, since by then a newer version was
  // known.
  const std::vector<Case> cases = {
      {.name = "up to date", .local = {1, 2, 0, 0}},
      {.name = "new build downloaded", .local = {1, 0, 0, 0}},
      {.name = "download failed",
       .faults = {{.prefix = "/download/data/", .action = fakes::Fault::Status, .body = "unavailable", .status = 503}},
       .local = {1, 0, 0, 0},
       .error = "unavailable",
       .tags = {"newversion"}},
      {.name = "server unreachable", .unreachable = true, .local = {1, 0, 0, 0}, .error = "any"},
  };
  Publish(kBuild, {1, 2, 0, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Data is emptied so that the build downloaded in one case cannot affect the next.
    ASSERT_TRUE(files::RemoveAll(datadir_).has_value());
    // A new sink for each case, so the record count below covers one check.
    auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
    ASSERT_TRUE(sink.has_value()) << sink.error().Message();
    StartServer(c.faults);
    // Done after StartServer, so that the unreachable client is the one in place when Env reads
    // client_.
    if (c.unreachable) client_ = std::make_unique<client::TavrilonClient>(MakeClient("http://127.0.0.1:1/desktop"));

    const auto check = DoUpdateCheck(Env((*sink)->Url()), c.local, Channel());
    const auto records = (*sink)->Records();
    if (c.error.empty()) {
      EXPECT_TRUE(check.err.has_value());
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_FALSE(check.err.has_value());
    ASSERT_EQ(records.size(), 1u);
    const auto& event = records[0]["json"];
    EXPECT_EQ(event["Name"], "DoUpdateCheck");
    EXPECT_EQ(event["Error"], check.err.error().Message());
    // An event without a Tags key counts as having no tags.
    EXPECT_EQ(event.value("Tags", std::vector<std::string>{}), c.tags);
  }
}

TEST_F(UpdateCheckTest, NoticesWithNoAppRunningStillWriteTheClosingLine) {
  logger::Capture log;
  ASSERT_TRUE(NotifyZarvoUpdateNewVersion({2, 0, 0, 0}).has_value());
  ASSERT_TRUE(NotifyAppNewVersion({2, 0, 0, 0}).has_value());
  // Neither closing line contains the other, so each check proves its own notice.
  EXPECT_TRUE(log.Contains("new Updater version notified!"));
  EXPECT_TRUE(log.Contains("new version notified!"));
}

}  // namespace
}  // namespace updatecheck
