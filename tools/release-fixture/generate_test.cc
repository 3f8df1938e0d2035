/*
 * Tests the file generator on real files in a temporary folder, and the size parser on plain
 * strings. Content is compared through the hashes that HashFile returns, so the files need not be
 * held in memory together.
 */
#include "release-fixture/generate.h"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "release-fixture/blob_store.h"

namespace releasefixture {
namespace {

namespace stdfs = std::filesystem;

class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (stdfs::temp_directory_path() / "release-generate-XXXXXX").string();
    // mkdtemp puts the unique name over the X characters in place, so it needs a writable buffer,
    // and dir_ can be set only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  stdfs::path dir_;
};

TEST_F(GenerateTest, SplitsTheSizeOverDistinctFilesSpreadOverFolders) {
  // 5243002 bytes over 5 files give 1048600 each with 2 left over, so files 0 and 1 are one byte
  // longer. Each file slightly exceeds the generator's 1 MiB buffer, which makes it write a
  // second, short chunk too.
  auto files = GenerateFiles(dir_ / "a", {.count = 5, .total_bytes = 5 * 1048600 + 2, .folders = 2, .seed = 7});
  ASSERT_TRUE(files.has_value()) << files.error().Message();
  ASSERT_EQ(files->size(), 5u);
  EXPECT_EQ(files->at(0), dir_ / "a" / "file-00000.bin");
  EXPECT_EQ(files->at(1), dir_ / "a" / "d1" / "file-00001.bin");

  const std::uintmax_t each = (5 * 1048600 + 2) / 5;
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < files->size(); ++i) {
    EXPECT_EQ(stdfs::file_size(files->at(i)), each + (i < 2 ? 1 : 0)) << i;
    auto repr = HashFile(files->at(i));
    ASSERT_TRUE(repr.has_value());
    hashes.insert(repr->sha256);
  }
  EXPECT_EQ(hashes.size(), 5u);

  // The same seed gives the same build, another seed another.
  auto again = GenerateFiles(dir_ / "b", {.count = 5, .total_bytes = 5 * 1048600 + 2, .folders = 2, .seed = 7});
  auto other = GenerateFiles(dir_ / "c", {.count = 5, .total_bytes = 5 * 1048600 + 2, .folders = 2, .seed = 8});
  ASSERT_TRUE(again.has_value() && other.has_value());
  // The last file is compared because its content also depends on what was drawn for the four
  // before it.
  EXPECT_EQ(HashFile(again->at(4))->sha256, HashFile(files->at(4))->sha256);
  EXPECT_NE(HashFile(other->at(4))->sha256, HashFile(files->at(4))->sha256);
}

TEST_F(GenerateTest, RejectsCountsAndSizesThatMakeNoBuild) {
  // Each entry breaks one rule and keeps the other fields valid, so no check can hide another.
  const GenerateOptions bad[] = {{.count = 0, .total_bytes = 1}, {.count = 1, .total_bytes = -1},
                                 {.count = 1, .total_bytes = 1, .folders = 0}};
  for (const GenerateOptions& options : bad) {
    auto files = GenerateFiles(dir_, options);
    ASSERT_FALSE(files.has_value());
    EXPECT_TRUE(files.error().Message().starts_with("generate: ")) << files.error().Message();
  }
}

TEST(ParseSizeTest, ReadsPlainAndBinarySuffixedSizes) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"0", 0}, {"1048576", 1048576}, {"64K", 65536}, {"200M", 200LL << 20}, {"1G", 1LL << 30}, {"2g", 2LL << 30}};
  for (const auto& [text, value] : good) {
    auto n = ParseSize(text);
    ASSERT_TRUE(n.has_value()) << text;
    EXPECT_EQ(*n, value) << text;
  }
  // "K" has a unit but no digits, "12X" ends in a letter that is no unit, and the last number does
  // not fit in 64 bits.
  for (const char* text : {"", "K", "1.5G", "-1", "12X", "99999999999999999999"}) {
    auto n = ParseSize(text);
    ASSERT_FALSE(n.has_value()) << text;
    // The message quotes the text as given, with its suffix.
    EXPECT_EQ(n.error().Message(), std::string("invalid size ") + text);
  }
}

}  // namespace
}  // namespace releasefixture
