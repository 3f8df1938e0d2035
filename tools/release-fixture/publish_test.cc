/*
 * Exercises publishing end to end on real files in a temporary directory that each test gets for
 * itself. A test writes source files with Write, publishes them into tree_, then reads the
 * manifests and blobs back from disk and compares them with the returned records. The cases cover
 * republishing a channel, separate channels and brands over shared blobs, the bootstrapper record,
 * and failures that must leave manifests alone.
 */
#include "release-fixture/publish.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "release-fixture/tree.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/sha256.h"

namespace releasefixture {
namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

// Sources and the published tree are siblings under dir_, so removing dir_ in TearDown clears
// both.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (stdfs::temp_directory_path() / "release-fixture-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so templ holds the real directory name
    // only after this call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The tree is only named here, not created, so the first publish into it has to make its
    // directories.
    tree_ = dir_ / "tree";
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  void Write(const stdfs::path& relative, std::string_view content) const {
    const stdfs::path path = dir_ / relative;
    stdfs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before a publish reads it. Binary mode keeps the byte counts and hashes exact.
    std::ofstream(path, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so a missing manifest shows up later as
  // a parse or comparison failure.
  static std::string Read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The build the server now offers for the channel, read as the client reads it.
  core::BuildRepr Served(std::string_view key, std::string_view channel) const {
    core::BuildRepr build;
    auto read = core::ReadJson(Read(tree_ / BuildListPath(key, channel)), build);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(read.has_value()) << read.error().Message();
    return build;
  }

  stdfs::path dir_;
  stdfs::path tree_;
};

// The seven files hold four distinct contents: "alpha" three times, "gamma" twice, "beta" and
// "beta two" once each. Between the versions only b.dll changes, and v2 adds a copy of a.exe under
// another name and folder.
TEST_F(PublishTest, TwoVersionsSharingFilesStoreEachContentOnceAndEachManifestLoads) {
  Write("v1/a.exe", "alpha");
  Write("v1/b.dll", "beta");
  Write("v1/sub/c.txt", "gamma");
  Write("v2/a.exe", "alpha");
  Write("v2/b.dll", "beta two");
  Write("v2/sub/c.txt", "gamma");
  Write("v2/sub/deep/copy-of-a", "alpha");

  auto v1 = PublishBuild(tree_, dir_ / "v1", {"kestrune", "release", {1, 0, 0, 1}, ""});
  ASSERT_TRUE(v1.has_value()) << v1.error().Message();
  EXPECT_EQ(Served("kestrune", "release"), *v1);

  // Same key and channel as v1, so this replaces the manifest that was checked above.
  auto v2 = PublishBuild(tree_, dir_ / "v2", {"kestrune", "release", {1, 0, 0, 2}, ""});
  ASSERT_TRUE(v2.has_value()) << v2.error().Message();
  const core::BuildRepr served = Served("kestrune", "release");
  EXPECT_EQ(served, *v2);

  // The manifests as the updater stores them (base64 form) load back whole.
  for (const core::BuildRepr& build : {*v1, served}) {
    core::BuildRepr loaded;
    ASSERT_TRUE(loaded.Load(build.Save()).has_value());
    EXPECT_EQ(loaded, build);
  }

  EXPECT_EQ(served.version.String(), "1.0.0.2");
  EXPECT_EQ(served.whitelabel, "kestrune");
  EXPECT_EQ(served.channel, "release");
  EXPECT_EQ(served.sha256, core::Sha256Sum(served.Value()));
  ASSERT_TRUE(served.files.has_value());
  ASSERT_EQ(served.files->size(), 4u);
  // Entries 0 and 1 are the two files at the top of the folder, and those in subfolders follow.
  // Paths are relative to the published folder, with backslashes and a leading one, and exclude
  // the file name.
  EXPECT_EQ(served.files->at(2), (core::FileRepr{core::Sha256Sum("gamma"), 5, "\\sub", "c.txt"}));
  EXPECT_EQ(served.files->at(3), (core::FileRepr{core::Sha256Sum("alpha"), 5, "\\sub\\deep", "copy-of-a"}));

  // One blob per distinct content, named by its SHA-256, nothing else.
  std::set<std::string> blobs;
  for (const auto& entry : stdfs::directory_iterator(tree_ / "download" / "data")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(core::Sha256Sum(Read(entry.path())), name);
    blobs.insert(name);
  }
  // "beta" is still expected although only v1 used it: publishing v2 removes no blobs.
  EXPECT_EQ(blobs, (std::set<std::string>{core::Sha256Sum("alpha"), core::Sha256Sum("beta"),
                                          core::Sha256Sum("beta two"), core::Sha256Sum("gamma")}));
}

// The same folder is published three times, so the manifests can differ only by what the Release
// says, and the blob count must stay at one.
TEST_F(PublishTest, ChannelsAndBrandsHaveTheirOwnManifestAndShareBlobs) {
  Write("v/app.exe", "same bytes");
  ASSERT_TRUE(PublishBuild(tree_, dir_ / "v", {"kestrune", "release", {2, 0, 0, 0}, ""}).has_value());
  ASSERT_TRUE(PublishBuild(tree_, dir_ / "v", {"kestrune", "beta", {2, 1, 0, 0}, ""}).has_value());
  // The whitelabel differs from the key here, which shows that the key picks the path while the
  // whitelabel goes into the record.
  ASSERT_TRUE(PublishBuild(tree_, dir_ / "v", {"other", "release", {3, 0, 0, 0}, "Other Brand"}).has_value());

  EXPECT_EQ(Served("kestrune", "release").version.String(), "2.0.0.0");
  EXPECT_EQ(Served("kestrune", "beta").version.String(), "2.1.0.0");
  EXPECT_EQ(Served("other", "release").whitelabel, "Other Brand");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(tree_ / "download" / "data"), stdfs::directory_iterator()), 1);
}

TEST_F(PublishTest, BootstrapperManifestHasAValidChannelAndTheExecutableFirst) {
  Write("boot/Setup.exe", "installer");
  Write("boot/readme.txt", "notes");
  // The identifiers 42 and 7 differ from each other and from the default of 1, so a swapped or
  // dropped one would show.
  BootstrapperRelease b{{"kestrune", "release", {27, 1, 0, 5}, ""},
                        {dir_ / "boot/Setup.exe", dir_ / "boot/readme.txt"}, 42, 7};
  auto published = PublishBootstrapper(tree_, b);
  ASSERT_TRUE(published.has_value()) << published.error().Message();

  core::BootstrapperRepr served;
  ASSERT_TRUE(served.Load(Read(tree_ / BootstrapperListPath("kestrune", "release"))).has_value());
  EXPECT_EQ(served, *published);
  EXPECT_EQ(served.id, 42);
  EXPECT_EQ(served.version.String(), "27.1.0.5");
  EXPECT_TRUE(served.channel.Valid());
  EXPECT_EQ(served.channel.type, core::ChannelType::BootstrapperChannel);
  EXPECT_EQ(served.channel.Prefix("x"), "kestrune/release/x");
  ASSERT_TRUE(served.files.has_value());
  ASSERT_EQ(served.files->size(), 2u);
  // "installer" is 9 bytes long, and the path is empty because a bootstrapper's files are listed
  // without a folder.
  EXPECT_EQ(served.files->at(0), (core::FileRepr{core::Sha256Sum("installer"), 9, "", "Setup.exe"}));
  EXPECT_EQ(served.sha256, core::Sha256Sum(served.Value()));
  EXPECT_EQ(Read(tree_ / BlobPath(core::Sha256Sum("installer"))), "installer");
}

TEST_F(PublishTest, BadInputFailsAndLeavesTheServedManifestAsItWas) {
  Write("v/app.exe", "app");
  ASSERT_TRUE(PublishBuild(tree_, dir_ / "v", {"kestrune", "release", {1, 0, 0, 0}, ""}).has_value());

  struct Case {
    std::string key, channel, folder, error;
  };
  // The first four rows fail in the segment check. The last one passes it and fails while listing
  // the folder, and it alone aims at the manifest that is already served.
  const Case cases[] = {
      {"", "release", "v", "publish build: invalid brand key \"\""},
      {"..", "release", "v", "publish build: invalid brand key \"..\""},
      {"kestrune", "a/b", "v", "publish build: invalid channel \"a/b\""},
      {"kestrune", "a\\b", "v", "publish build: invalid channel \"a\\b\""},
      {"kestrune", "release", "missing", "publish build: list "},
  };
  for (const Case& c : cases) {
    auto result = PublishBuild(tree_, dir_ / c.folder, {c.key, c.channel, {9, 0, 0, 0}, ""});
    ASSERT_FALSE(result.has_value()) << c.key << " " << c.channel;
    // Only the start is compared, because the folder error goes on with details that depend on the
    // machine.
    EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
  }
  EXPECT_EQ(Served("kestrune", "release").version.String(), "1.0.0.0");

  auto none = PublishBootstrapper(tree_, {{"kestrune", "release", {1, 0, 0, 0}, ""}, {}, 1, 1});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "publish bootstrapper: no file given");
  auto missing = PublishBootstrapper(tree_, {{"kestrune", "release", {1, 0, 0, 0}, ""}, {dir_ / "nope"}, 1, 1});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("publish bootstrapper: read ")) << missing.error().Message();
  // Both attempts above failed before the manifest was written, and no bootstrapper was published
  // earlier in this test, so the file must not exist at all.
  EXPECT_FALSE(stdfs::exists(tree_ / BootstrapperListPath("kestrune", "release")));
}

}  // namespace
}  // namespace releasefixture
