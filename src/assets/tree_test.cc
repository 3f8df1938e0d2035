// The tree of assets and what every loader returns.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/assets_test_util.h"
#include "testing/scoped_env.h"

namespace assets {
namespace {

using namespace std::chrono;
using testing::Load;
using testing::Walk;

// What the file information of one loaded asset must say.
struct Expected {
  std::string path;
  std::uint32_t mode;
  sys_seconds mod_time;
};

constexpr sys_seconds kModTime = sys_days(2023y / 10 / 14) + 12h + 14min + 8s;

// Written out by hand, since the real table is local to its source file. A change to a row there
// has to be repeated here, or the test fails.
std::vector<Expected> Table() {
  const sys_seconds page = sys_days(2023y / 11 / 1) + 13h + 4min + 28s;
  return {
      {"data/alwaysignore_darwin", 0644, kModTime},
      {"data/alwaysignore_freebsd", 0644, kModTime},
      {"data/alwaysignore_linux", 0644, kModTime},
      {"data/alwaysignore_windows", 0644, kModTime},
      {"data/ckey", 0644, kModTime},
      {"data/ignore", 0644, kModTime},
      {"data/key", 0644, kModTime},
      {"data/key.pub", 0644, kModTime},
      {"data/loggedin.html", 0644, page},
      {"data/loginerror.html", 0644, kModTime},
      {"data/osx_screenshot_names", 0644, kModTime},
      {"data/osx_screenshot_names_mojave", 0644, kModTime},
      {"data/pk.wat", 0755, kModTime},
      {"data/sec/certificates_expires", 0755, kModTime},
      {"data/sec/zarvocloud.crl", 0644, kModTime},
      {"data/sec/zarvocloud.crt", 0644, kModTime},
      {"data/sec/zarvocloud.key", 0644, kModTime},
      {"data/sec/zarvod.crt", 0644, kModTime},
      {"data/sec/zarvod.csr", 0644, kModTime},
      {"data/sec/zarvod.key", 0644, kModTime},
  };
}

// Names come in the order in which Children iterates. The tests compare whole lists, so that order
// counts as well as the names.
std::vector<std::string> ChildNames(const bintree& node) {
  std::vector<std::string> names;
  for (const auto& [name, child] : node.Children) names.push_back(name);
  return names;
}

// The full lists catch a surplus entry as well as a missing one. Nodes that stand for directories,
// the root included, must carry no loader.
TEST(AssetTree, RootHoldsDataWithFourteenChildrenAndSecWithSeven) {
  EXPECT_EQ(kBintree.Func, nullptr);
  EXPECT_EQ(ChildNames(kBintree), std::vector<std::string>{"data"});
  const bintree* data = Walk("data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Func, nullptr);
  EXPECT_EQ(ChildNames(*data),
            (std::vector<std::string>{"alwaysignore_darwin", "alwaysignore_freebsd", "alwaysignore_linux",
                                      "alwaysignore_windows", "ckey", "ignore", "key", "key.pub", "loggedin.html",
                                      "loginerror.html", "osx_screenshot_names", "osx_screenshot_names_mojave",
                                      "pk.wat", "sec"}));
  const bintree* sec = Walk("data/sec");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->Func, nullptr);
  EXPECT_EQ(ChildNames(*sec),
            (std::vector<std::string>{"certificates_expires", "zarvocloud.crl", "zarvocloud.crt", "zarvocloud.key",
                                      "zarvod.crt", "zarvod.csr", "zarvod.key"}));
}

TEST(AssetTree, EveryAssetLoadsByItsPathWithItsFileInformationAndDigest) {
  for (const auto& expected : Table()) {
    SCOPED_TRACE(expected.path);
    const bintree* node = Walk(expected.path);
    ASSERT_NE(node, nullptr);
    // An asset is a leaf: no path may lead on through it.
    EXPECT_TRUE(node->Children.empty());
    // Load reports a failure without ending the test and then returns an empty asset, so the
    // checks below would fail too. The trace above names the path in each message.
    const asset loaded = Load(expected.path);
    EXPECT_FALSE(loaded.bytes.empty());
    EXPECT_EQ(loaded.info.Name(), expected.path);
    EXPECT_EQ(loaded.info.Size(), static_cast<std::int64_t>(loaded.bytes.size()));
    EXPECT_EQ(loaded.info.Mode(), expected.mode);
    // Only the instant is compared, because the offset and zone depend on the machine running the
    // test.
    EXPECT_EQ(loaded.info.ModTime().instant, expected.mod_time);
    EXPECT_FALSE(loaded.info.IsDir());
    EXPECT_EQ(loaded.info.Sys(), nullptr);

    // The digest is computed again here from the returned bytes, so it must describe the
    // decompressed content and not the stored gzip data.
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(loaded.bytes.data(), loaded.bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(loaded.digest, digest);
  }
}

// Both results are alive at the same time, so different data addresses prove that each call made
// its own copy and nothing is cached or shared.
TEST(AssetTree, EveryCallDecompressesAnewToTheSameContent) {
  const bintree* node = Walk("data/ignore");
  ASSERT_NE(node, nullptr);
  auto first = node->Func();
  auto second = node->Func();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes, second->bytes);
  EXPECT_NE(first->bytes.data(), second->bytes.data());
}

// Covers a missing name at each level, a step beyond a leaf, wrong letter case, a path not
// starting at the root, and a leading slash, whose empty first element matches no child.
TEST(AssetTree, UnknownPathsHaveNoNode) {
  for (const char* path : {"nope", "data/nope", "data/sec/nope", "data/ignore/x", "data/sec/zarvod.crt/x",
                           "Data/ignore", "data/IGNORE", "sec/zarvod.crt", "/data/ignore"}) {
    EXPECT_EQ(Walk(path), nullptr) << path;
  }
}

TEST(AssetFileInfo, ModTimeIsPresentedInTheLocalTimeZone) {
  bindataFileInfo info{"data/ignore", 1, 0644, kModTime};
  {
    // POSIX writes zone offsets with the sign reversed: "XYZ-3" is three hours ahead of UTC, hence
    // the expected +3 hours.
    testing_support::ScopedEnv tz("TZ", "XYZ-3");
    const LocalTime local = info.ModTime();
    EXPECT_EQ(local.instant, kModTime);
    EXPECT_EQ(local.utc_offset, hours(3));
    EXPECT_EQ(local.zone, "XYZ");
  }
  // The same object is asked again under another zone. The answer changes because the zone is read
  // at each call and not stored with the time.
  testing_support::ScopedEnv tz("TZ", "UTC0");
  EXPECT_EQ(info.ModTime().utc_offset, seconds(0));
}

}  // namespace
}  // namespace assets
