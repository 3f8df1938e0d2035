// Verification and repair of the newest build and of Current against the
// stand-in release server; what reaches the log and the crash reporter.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "pkg/crashreport/recorder.h"
#include "pkg/file/fsutil/fsutil.h"
#include "platform/fs.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/tempfile.h"
#include "platform/folder.h"
#include "tavrilon/core/filecheck.h"
#include "tavrilon/core/sha256.h"
#include "testing/release_fixture.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace verify {
namespace {

using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::Version;

// Covers the layouts the checks care about: the application in the root, a second root file whose
// content is short enough to alter, and a file in a subfolder. Keys use forward slashes, as
// published; InstallCurrent turns them into backslashes.
const client::testing::ReleaseTest::Content kBuild = {
    {"Zarvo.exe", std::string(20000, 'z')},
    {"zarvod.exe", "daemon"},
    {"shellext/ext.dll", "extension"},
};

class VerifyTest : public client::testing::ReleaseTest {
 protected:
  void SetUp() override {
    // Publish returns the manifest that the tests later compare with what is read back from disk,
    // so build_ is the reference for every restored or fetched manifest.
    build_ = Publish(kBuild, {1, 2, 0, 0});
    StartServer();
    client::testing::RecordingProgress progress;
    auto got = client_->DownloadBuild(build_, datadir_, progress);
    ASSERT_TRUE(got.err.has_value()) << got.err.error().Message();
    // The manifest is written by the fixture itself, because the tests need Data\1.2.0.0.json in
    // place to take the path that does not ask the server.
    ASSERT_TRUE(files::WriteFile(datadir_.Join("1.2.0.0.json"), build_.Save()).has_value());
    crashreport::SetCurrent(recorder_);  // what the download left is not looked at
  }
  // The current recorder is process-wide; it is unset so that later tests do not report into this
  // test's recorder.
  void TearDown() override { crashreport::SetCurrent(nullptr); }

  // Copies the build into Current with its manifest.
  void InstallCurrent() {
    for (const auto& [name, data] : kBuild) {
      std::string win = name;
      std::replace(win.begin(), win.end(), '/', '\\');
      machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\Current\\" + win, data);
    }
    ASSERT_TRUE(files::WriteFile(datadir_.Join("Current.json"), build_.Save()).has_value());
  }

  // Repairs what the manifest Data\<name>.json names as the updater does:
  // Current ("Current", found faulty first) or the newest build (1.2.0.0).
  void RepairManifest(std::string_view name) {
    // Current is verified first because that is what leads to a repair, and the failed
    // verification also leaves its "unable to load current repr" line in the log. The ASSERTs only
    // leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    if (name == "Current") {
      EXPECT_FALSE(VerifyCurrentIn(datadir_, *client_));
      ASSERT_TRUE(RepairCurrentIn(datadir_, *client_).has_value());
    } else {
      ASSERT_TRUE(VerifyAndRepairNewestIn(datadir_, *client_, Channel(), {1, 2, 0, 0}).has_value());
    }
  }

  std::shared_ptr<crashreport::Recorder> recorder_ = std::make_shared<crashreport::Recorder>();
  BuildRepr build_;
};

TEST_F(VerifyTest, IntactBuildLogsAndSendsNothing) {
  logger::Capture log;
  ASSERT_TRUE(VerifyAndRepairNewestIn(datadir_, *client_, Channel(), {1, 2, 0, 0}).has_value());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(recorder_->Breadcrumbs().empty());
  EXPECT_TRUE(recorder_->Messages().empty());
}

TEST_F(VerifyTest, MissingAndCorruptFilesRepairedAndCounted) {
  // "DAEMON" has the same six-byte length as "daemon", so a comparison of sizes would miss it and
  // only the hash tells them apart.
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\1.2.0.0\\zarvod.exe", "DAEMON");
  ASSERT_TRUE(files::Remove(datadir_.Join({"1.2.0.0", "shellext", "ext.dll"})).has_value());
  // The download in SetUp has already made file requests, so only the difference counts. Two new
  // requests show that the altered and the deleted file were fetched and the intact Zarvo.exe was
  // not.
  const auto before = FileRequests().size();
  logger::Capture log;
  ASSERT_TRUE(VerifyAndRepairNewestIn(datadir_, *client_, Channel(), {1, 2, 0, 0}).has_value());
  EXPECT_TRUE(log.Contains("found 2 missing or corrupt file(s)"));
  EXPECT_TRUE(log.Contains("all ok after fixing 2 missing or corrupt file(s)"));
  EXPECT_EQ(FileRequests().size() - before, 2u);
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\1.2.0.0\\zarvod.exe"), "daemon");
  ASSERT_FALSE(recorder_->Breadcrumbs().empty());
  EXPECT_EQ(recorder_->Breadcrumbs().front().category, "zarvoupdate");
  EXPECT_EQ(recorder_->Breadcrumbs().front().message, "found 2 missing or corrupt file(s)");
  EXPECT_EQ(recorder_->Messages(), std::vector<std::string>{"all ok after fixing 2 missing or corrupt file(s)"});
}

TEST_F(VerifyTest, LostManifestFetchedAgainOnlyForThePublishedVersion) {
  ASSERT_TRUE(files::Remove(datadir_.Join("1.2.0.0.json")).has_value());
  {
    logger::Capture log;
    ASSERT_TRUE(VerifyAndRepairNewestIn(datadir_, *client_, Channel(), {1, 2, 0, 0}).has_value());
    EXPECT_TRUE(log.Contains("unable to load local repr"));
    EXPECT_TRUE(log.Contains("saved buildinfo to C:\\Program Files\\Zarvo\\Data\\1.2.0.0.json"));
    auto saved = LoadBuildReprIn(datadir_, "1.2.0.0", client_->AppExecutable());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, build_);
  }
  ASSERT_TRUE(files::Remove(datadir_.Join("1.2.0.0.json")).has_value());
  Publish({{"Zarvo.exe", "newer"}}, {1, 3, 0, 0});
  logger::Capture log;
  // Success here means "nothing could be checked", not "all files match"; the log line is the only
  // sign of the difference.
  ASSERT_TRUE(VerifyAndRepairNewestIn(datadir_, *client_, Channel(), {1, 2, 0, 0}).has_value());
  EXPECT_TRUE(log.Contains("Version 1.2.0.0 is not remote most recent 1.3.0.0. Verify after update"));
  EXPECT_FALSE(fsutil::PathExists(datadir_.Join("1.2.0.0.json")));
}

TEST_F(VerifyTest, FailedRepairReportedToCrashReporter) {
  ASSERT_TRUE(files::Remove(datadir_.Join({"1.2.0.0", "zarvod.exe"})).has_value());
  // Restarts the server so that file downloads answer 503. The local manifest is intact and the
  // metadata is not needed, so the failure comes from the repair step alone.
  StartServer({{.prefix = "/download/data/", .action = fakes::Fault::Status, .body = "unavailable", .status = 503}});
  auto got = VerifyAndRepairNewestIn(datadir_, *client_, Channel(), {1, 2, 0, 0});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "unavailable");
  // Exactly one report: VerifyAndRepairWith passes the error up untouched and
  // VerifyAndRepairNewestIn sends it.
  ASSERT_EQ(recorder_->Exceptions().size(), 1u);
  EXPECT_EQ(recorder_->Exceptions()[0].Message(), "unavailable");
}

TEST_F(VerifyTest, CurrentVerifiedAndRepaired) {
  InstallCurrent();
  EXPECT_TRUE(VerifyCurrentIn(datadir_, *client_));
  machine_.WriteFile("C:\\Program Files\\Zarvo\\Data\\Current\\Zarvo.exe", "tampered");
  // Verification only reports. The altered file is still in place for the repair that follows.
  EXPECT_FALSE(VerifyCurrentIn(datadir_, *client_));
  ASSERT_TRUE(RepairCurrentIn(datadir_, *client_).has_value());
  EXPECT_TRUE(VerifyCurrentIn(datadir_, *client_));
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Zarvo\\Data\\Current\\Zarvo.exe"), kBuild.at("Zarvo.exe"));
}

TEST_F(VerifyTest, MissingCurrentManifestRestoredFromNewestBuild) {
  InstallCurrent();
  ASSERT_TRUE(files::Remove(datadir_.Join("Current.json")).has_value());
  // A file is removed along with the manifest, so the repair has to do both steps: restore
  // Current.json, then fetch zarvod.exe according to it.
  ASSERT_TRUE(files::Remove(datadir_.Join({"Current", "zarvod.exe"})).has_value());
  // A link planted where the manifest would once have been written first.
  machine_.WriteFile("C:\\outside\\victim.txt", "victim");
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\Program Files\\Zarvo\\Data\\Current.json.tmp",
                                               "C:\\outside\\victim.txt"));
  {
    logger::Capture log;
    // Verifying does not restore the manifest; that is left to RepairCurrentIn, which must still
    // find it missing below.
    EXPECT_FALSE(VerifyCurrentIn(datadir_, *client_));
    EXPECT_TRUE(log.Contains("unable to load current repr"));
  }
  logger::Capture log;
  ASSERT_TRUE(RepairCurrentIn(datadir_, *client_).has_value());
  EXPECT_TRUE(log.Contains("saved buildinfo to C:\\Program Files\\Zarvo\\Data\\Current.json"));
  auto restored = LoadBuildReprIn(datadir_, "Current", client_->AppExecutable());
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, build_);
  EXPECT_TRUE(VerifyCurrentIn(datadir_, *client_));
  // Shows that the new Current.json was not written through the planted link, which would have
  // overwritten the file it points to.
  EXPECT_EQ(machine_.ReadFile("C:\\outside\\victim.txt"), "victim");
}

TEST_F(VerifyTest, MissingCurrentManifestWithNothingDownloaded) {
  const LPath empty = LPath::FromRaw("C:/Other/Data");
  // The Data folder holds nothing but Current, which does not count as a downloaded version, so
  // the restore has no build to take a manifest from.
  machine_.WriteFile("C:\\Other\\Data\\Current\\Zarvo.exe", "x");
  logger::Capture log;
  auto got = RepairCurrentIn(empty, *client_);
  ASSERT_FALSE(got.has_value());
  // The returned error must name Current.json, the load's failure, while "Nothing downloaded"
  // appears only in the log.
  EXPECT_NE(got.error().Message().find("Current.json"), std::string::npos) << got.error().Message();
  EXPECT_TRUE(log.Contains("unable to load newest repr Nothing downloaded"));
  EXPECT_TRUE(log.Contains("unable to restore current repr Nothing downloaded"));
}

// Current.json and a build's manifest planted as links to a file of another
// user (which holds a manifest of its own): neither is read; each counts as
// missing, and is written anew in the link's place (Current.json from the
// newest build's manifest, the build's from the release server).
TEST_F(VerifyTest, ManifestsThatAreLinksAreNeverReadAndCountAsMissing) {
  InstallCurrent();
  BuildRepr alices = build_;
  alices.version = {9, 9, 9, 9};
  machine_.WriteFile("C:\\Users\\alice\\Documents\\build.json", alices.Save());
  const std::string data = "C:\\Program Files\\Zarvo\\Data\\";
  // Current goes first and is restored from 1.2.0.0.json, which is still a plain file at that
  // point; the second round replaces that one with a link and has to go to the server.
  for (const char* name : {"Current", "1.2.0.0"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(files::Remove(datadir_.Join(std::string(name) + ".json")).has_value());
    ASSERT_TRUE(platform::fs::CreateSymbolicLink(data + name + ".json", "C:\\Users\\alice\\Documents\\build.json"));
    auto loaded = LoadBuildReprIn(datadir_, name, client_->AppExecutable());
    ASSERT_FALSE(loaded.has_value());
    // The error code proves that the open was refused because of the link, and not because the
    // target was missing or its content was rejected.
    EXPECT_EQ(loaded.error().Code(), platform::fs::kErrorReparsePointEncountered) << loaded.error().Message();

    logger::Capture log;
    ASSERT_NO_FATAL_FAILURE(RepairManifest(name));
    // Only VerifyAndRepairNewestIn logs this line; for Current the failed load is logged by
    // VerifyCurrentIn in other words.
    if (std::string_view(name) != "Current") {
      EXPECT_TRUE(log.Contains("unable to load local repr"));
    }
    EXPECT_TRUE(log.Contains("saved buildinfo to " + data + name + ".json"));
    // The files themselves were never touched, so once the manifest is replaced the check finds
    // nothing to repair.
    EXPECT_FALSE(log.Contains("missing or corrupt"));
    // Looks at the host file directly: the link must have been replaced by a plain file, not
    // followed.
    EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(data + name + ".json")));
    auto written = LoadBuildReprIn(datadir_, name, client_->AppExecutable());
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    EXPECT_EQ(*written, build_);
    EXPECT_EQ(machine_.ReadFile("C:\\Users\\alice\\Documents\\build.json"), alices.Save());
  }
}

// Stored manifests pass the checks of a fetched one before they are used: a
// refused one counts as missing, so a repair never works from it (two
// entries for one file made each repair delete one of them and wait on
// retries to fetch it again). Current.json is written anew from the newest
// build's manifest, a build's manifest fetched again from the release server.
TEST_F(VerifyTest, StoredManifestsTheChecksRefuseCountAsMissing) {
  InstallCurrent();
  // Makes a copy of the good manifest with entries dropped first and added afterwards. The default
  // "" matches no entry of the build, so nothing is dropped unless a name is given.
  auto with = [&](std::vector<tavrilon::core::FileRepr> added, const char* dropped = "") {
    BuildRepr planted = build_;
    std::erase_if(*planted.files, [&](const tavrilon::core::FileRepr& f) { return f.file_name == dropped; });
    for (auto& f : added) planted.files->push_back(std::move(f));
    return planted;
  };
  // Hash and size (5 bytes) are right for the content "other", so the added entries are well
  // formed and only their names can cause the refusal.
  const std::string other = tavrilon::core::Sha256Sum("other");
  struct Case {
    const char* name;
    BuildRepr planted;
    std::string reason;
  };
  // Each reason is part of the expected error text. ZARVOD.EXE clashes with zarvod.exe because
  // Windows ignores case; for the same reason the file SHELLEXT stands where shellext/ext.dll
  // needs a folder.
  const Case cases[] = {
      {"one file twice in another letter case", with({{other, 5, "", "ZARVOD.EXE"}}),
       R"(Path "" FileName "ZARVOD.EXE": same file as Path "" FileName "zarvod.exe": invalid build)"},
      {"a file where a folder is needed", with({{other, 5, "", "SHELLEXT"}}), "a folder of Path"},
      {"a device name", with({{other, 5, "", "CONIN$"}}), "device name in FileName"},
      {"no application", with({}, "Zarvo.exe"), R"(no "Zarvo.exe" in the root: invalid build)"},
  };
  const std::string data = "C:\\Program Files\\Zarvo\\Data\\";
  for (const Case& c : cases) {
    for (const char* name : {"Current", "1.2.0.0"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + name);
      ASSERT_TRUE(files::ReplaceFile(datadir_.Join(std::string(name) + ".json"), c.planted.Save(), 0666));
      auto loaded = LoadBuildReprIn(datadir_, name, client_->AppExecutable());
      ASSERT_FALSE(loaded.has_value());
      EXPECT_NE(loaded.error().Message().find(c.reason), std::string::npos) << loaded.error().Message();
      // The error kind must survive the "manifest <path>" wrapping, so that callers can still
      // recognise it with Is().
      EXPECT_TRUE(loaded.error().Is(tavrilon::core::ErrInvalidBuild()) ||
                  loaded.error().Is(tavrilon::core::ErrInvalidFileRepr()));

      const auto requests = FileRequests().size();
      logger::Capture log;
      ASSERT_NO_FATAL_FAILURE(RepairManifest(name));
      EXPECT_TRUE(log.Contains(c.reason)) << ::testing::PrintToString(log.Lines());
      EXPECT_FALSE(log.Contains("missing or corrupt"));
      EXPECT_EQ(FileRequests().size(), requests);
      // A failed load becomes an empty BuildRepr, which differs from build_ and fails the
      // expectation without touching an absent value.
      EXPECT_EQ(LoadBuildReprIn(datadir_, name, client_->AppExecutable()).value_or(BuildRepr{}), build_);
      // Had the repair worked from the manifest with both zarvod.exe and ZARVOD.EXE, this file
      // would have failed one of the two hashes and been deleted.
      EXPECT_EQ(machine_.ReadFile(data + "Current\\zarvod.exe"), "daemon");
      EXPECT_TRUE(VerifyCurrentIn(datadir_, *client_));
    }
  }
}

// A stored manifest larger than a fetched one may be is refused without
// being read whole.
TEST_F(VerifyTest, OversizedStoredManifestIsRefused) {
  InstallCurrent();
  const auto host = machine_.Host("C:\\Program Files\\Zarvo\\Data\\Current.json");
  // Growing the file appends zero bytes up to 67108865, one more than the limit, so this is the
  // smallest size that must be refused. The expected text shows that the size check stopped it and
  // not the decoder.
  std::filesystem::resize_file(host, client::kMaxManifestBytes + 1);
  auto loaded = LoadBuildReprIn(datadir_, "Current", client_->AppExecutable());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().Message(),
            "C:\\Program Files\\Zarvo\\Data\\Current.json: manifest larger than 67108864 bytes");
}

TEST(ReleaseChannelTest, ChannelInForceAndBuiltInKey) {
  client::SetChannelName("beta");
  const auto channel = ReleaseChannel();
  EXPECT_EQ(channel.name, "beta");
  EXPECT_EQ(channel.whitelabel.name, std::string(buildinfo::kTavrilonName));
  // Fields other than the two names keep their defaults.
  EXPECT_EQ(channel.id, 0);
  EXPECT_EQ(channel.type, tavrilon::core::ChannelType{});
}

}  // namespace
}  // namespace verify
