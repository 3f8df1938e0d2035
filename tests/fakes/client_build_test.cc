// Client builds made of the stand-ins: published on the stand-in release
// server, downloaded by the updater's client, still runnable and telling
// their version.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "release-fixture/client_build.h"
#include "tavrilon/core/sha256.h"
#include "testing/release_fixture.h"
#include "testing/updater_machine.h"
#include "whitelabels/current.h"

namespace client::testing {
namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

// Adds the two halves of a round trip to the release fixture: one method makes and publishes a
// build, the other downloads it and compares it with its manifest. The client has to be set before
// Download is called.
class ClientBuildTest : public ReleaseTest {
 protected:
  // Makes the stand-ins' build of `version` and publishes it.
  core::BuildRepr PublishStandIns(const core::Version& version) {
    // The folder is named after the version, so two builds in one test do not mix their files.
    const stdfs::path folder = Host() / ("build-" + version.String());
    auto files = releasefixture::MakeClientBuild(folder, testing_support::StandInBuild(version));
    EXPECT_TRUE(files) << files.error().Message();
    auto build = releasefixture::PublishBuild(Host() / "tree", folder, {kKey, kChannel, version, ""});
    EXPECT_TRUE(build) << build.error().Message();
    return build ? *build : core::BuildRepr{};
  }

  // Downloads `build` into datadir_ and checks every file's content against
  // the manifest; returns the files' hashes by "<path>\<name>".
  std::map<std::string, std::string> Download(const core::BuildRepr& build) {
    RecordingProgress progress;
    auto got = client_->DownloadBuild(build, datadir_, progress);
    // The err member is itself a result: true means the download succeeded.
    EXPECT_TRUE(got.err) << got.err.error().Message();
    std::map<std::string, std::string> hashes;
    // A manifest without a file list gives an empty map, so the caller's lookups by name then
    // fail.
    for (const core::FileRepr& f : build.files.value_or(std::vector<core::FileRepr>{})) {
      // The path carries its own leading backslash: "\shellext" and "zarvoext.dll" give
      // "\shellext\zarvoext.dll", while a file at the root has an empty path and becomes
      // "\zarvod.exe".
      const std::string name = f.path + "\\" + f.file_name;
      EXPECT_EQ(core::Sha256Sum(machine_.ReadFile(got.folder.String() + name)), f.sha256) << name;
      hashes[name] = f.sha256;
    }
    return hashes;
  }
};

// Two builds that differ just in the last version part are published, so any difference between
// their hashes comes from the version.
TEST_F(ClientBuildTest, PublishedBuildsDownloadWithMatchingHashesAndVersionsDiffer) {
  const std::string app = "\\" + whitelabels::CurrentConfig().WindowsExecutableName();
  const auto v1 = PublishStandIns({26, 8, 6, 1});
  const auto v2 = PublishStandIns({26, 8, 6, 2});
  StartServer();
  client_ = std::make_unique<TavrilonClient>(
      MakeClient(server_->BaseUrl(), "http://127.0.0.1:1", whitelabels::CurrentConfig().WindowsExecutableName()));

  // The server offers the newer build, which passes the client's checks.
  auto offered = client_->GetApplicationMetadata(Channel());
  ASSERT_TRUE(offered) << offered.error().Message();
  EXPECT_EQ(offered->version, v2.version);

  // The first download uses the manifest returned by publishing, the second the one the server
  // offered, so both routes are compared with real file contents.
  const auto first = Download(v1);
  const auto second = Download(*offered);
  for (const char* name : {"\\zarvod.exe", "\\appicon.ico", "\\shellext\\zarvoext.dll", "\\resources\\about.txt"}) {
    EXPECT_TRUE(first.contains(name)) << name;
  }
  // The loop below uses at(), which throws for a missing key, so the executable's presence is
  // asserted first.
  ASSERT_TRUE(first.contains(app));
  for (const std::string& name : {app, std::string("\\zarvod.exe"), std::string("\\shellext\\zarvoext.dll")}) {
    EXPECT_NE(first.at(name), second.at(name)) << name << " is stamped with its version";
  }
  // The icon carries no stamp, so its hash stays the same from one version to the next.
  EXPECT_EQ(first.at("\\appicon.ico"), second.at("\\appicon.ico"));

  // The downloaded programs still run and tell their version.
  const std::string folder = "C:\\Program Files\\Zarvo\\Data\\26.8.6.2";
  EXPECT_EQ(releasefixture::ReadStamp(machine_.Host(folder + app)), (core::Version{26, 8, 6, 2}));
  // The call waits for the program to end. Exit code 7 is one that a plain successful run would
  // not give, so it shows that the argument reached the downloaded program.
  auto ran = platform::process::CreateProcess(folder + "\\zarvod.exe", "zarvod.exe --exit 7", {.wait = true});
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->exit_code, 7u);
}

TEST(ClientBuildStampTest, StampIsReadBackOnlyFromATrailer) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const stdfs::path dir = stdfs::temp_directory_path() / ("stamp-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  // The stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the path is returned.
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  const auto stamped = write("stamped", std::string(100, '\x7f'));
  ASSERT_TRUE(releasefixture::StampVersion(stamped, {1, 2, 3, 4}));
  EXPECT_EQ(releasefixture::ReadStamp(stamped), (core::Version{1, 2, 3, 4}));
  // A second stamp on the same file must replace the first as the answer, as when a build is
  // stamped again.
  ASSERT_TRUE(releasefixture::StampVersion(stamped, {5, 6, 7, 8}));  // the last stamp counts
  EXPECT_EQ(releasefixture::ReadStamp(stamped), (core::Version{5, 6, 7, 8}));

  // Refused in turn are an empty file, one without a stamp, a version of three parts, a stamp
  // followed by more text, and one lacking its final newline.
  for (const std::string& content : {std::string(), std::string("plain content"),
                                    std::string("\nzarvo-build-version=1.2.3\n"),
                                    std::string("\nzarvo-build-version=1.2.3.4\nmore\n"),
                                    std::string("\nzarvo-build-version=1.2.3.4")}) {
    EXPECT_EQ(releasefixture::ReadStamp(write("other", content)), std::nullopt) << content;
  }
  EXPECT_EQ(releasefixture::ReadStamp(dir / "missing"), std::nullopt);
  stdfs::remove_all(dir);
}

// The names are an empty one, the parent folder, two with a separator and one with a drive. Each
// could place the executable outside the build folder or name no file at all, so the build must
// fail with an error.
TEST(ClientBuildStampTest, ExecutableNameMustBeAPlainName) {
  for (const char* name : {"", "..", "a\\b.exe", "a/b.exe", "C:x.exe"}) {
    auto files = releasefixture::MakeClientBuild(stdfs::temp_directory_path() / "never", {.executable_name = name});
    ASSERT_FALSE(files) << name;
    EXPECT_NE(files.error().Message().find("client build: invalid executable name"), std::string::npos);
  }
}

}  // namespace
}  // namespace client::testing
