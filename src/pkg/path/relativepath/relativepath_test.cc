/*
 * Pins down the text rules of relative paths: building, joining, splitting, comparing, sorting and
 * the JSON form. Inputs are mostly made with R, which stores text unchecked, so a test can start
 * from forms that New would clean up, such as a trailing '/'. Results are compared as stored text
 * and not with Equal, which would hide a trailing '/'.
 */
#include "pkg/path/relativepath/relativepath.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/path/relativepath/json.h"

namespace relativepath {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Skips cleaning and normalisation, so the text under test is exactly the literal.
Path R(std::string raw) { return Path::FromRaw(std::move(raw)); }

// Turns paths into strings so that ElementsAre can compare them and print readable differences.
std::vector<std::string> Texts(const std::vector<Path>& paths) {
  std::vector<std::string> out;
  for (const Path& p : paths) out.push_back(p.String());
  return out;
}

TEST(RelativeNewTest, CleansAndNormalisesComponents) {
  EXPECT_EQ(New({"", "a\\b", "/c/"}).String(), "/a/b/c");
  EXPECT_TRUE(New({}).IsEmpty());
  EXPECT_TRUE(New({""}).IsEmpty());
  EXPECT_EQ(New({"/"}).String(), "/");
  // "//" trims to nothing but still adds its '/', so "/a", "/" and "/b" are put together.
  EXPECT_EQ(New({"a", "//", "b"}).String(), "/a//b");
  // The letter e followed by U+0301 (CC 81) composes to the single code point U+00E9 (C3 A9).
  EXPECT_EQ(New({"cafe\xCC\x81"}).String(), "/caf\xC3\xA9");
}

TEST(RelativeJoinTest, JoinKeepsComponentsAsGiven) {
  EXPECT_EQ(Path().Join({}).String(), "/");
  EXPECT_EQ(Root().Join("a").String(), "/a");
  // The base loses its trailing '/', the empty component is skipped, and the backslash and the
  // last '/' stay.
  EXPECT_EQ(R("/a/").Join({"b\\c", "", "d/"}).String(), "/a/b\\c/d/");
  EXPECT_EQ(R("/a").JoinRel(Root()).String(), "/a");
  EXPECT_EQ(R("/a/").JoinRel(R("/b/c")).String(), "/a/b/c");
  EXPECT_EQ(Root().JoinRel(R("/b")).String(), "/b");
}

TEST(RelativeDirTest, ParentsAndBase) {
  EXPECT_EQ(R("/a/b").Dir()->String(), "/a");
  EXPECT_EQ(R("/a/b/").Dir()->String(), "/a");
  EXPECT_EQ(R("/a").Dir()->String(), "/");
  EXPECT_FALSE(Root().Dir().has_value());
  EXPECT_FALSE(Path().Dir().has_value());
  EXPECT_EQ(Root().DirOrRoot().String(), "/");
  EXPECT_EQ(R("/a/b/").Base(), "b");
  EXPECT_EQ(Root().Base(), "");
}

TEST(RelativeDirTest, SplitAndStack) {
  EXPECT_THAT(R("/a/b/c/").Split(), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Root().Split(), IsEmpty());
  EXPECT_THAT(Texts(R("/a/b/c").AsStack()), ElementsAre("/a", "/a/b", "/a/b/c"));
  EXPECT_THAT(Texts(Root().AsStack()), ElementsAre("/"));
  EXPECT_THAT(Path().AsStack(), IsEmpty());
}

TEST(RelativeCompareTest, Equality) {
  EXPECT_TRUE(R("/a/").Equal(R("/a")));
  EXPECT_TRUE(Root().Equal(R("/")));
  EXPECT_FALSE(Root().Equal(Path()));
  EXPECT_FALSE(R("/a").Equal(R("/A")));
  // C3 84 and C3 A4 are the capital and small a with diaeresis, so folding has to reach beyond
  // ASCII.
  EXPECT_TRUE(R("/A/\xC3\x84/").CaseInsensitiveEqual(R("/a/\xC3\xA4")));
  EXPECT_TRUE(Root().CaseInsensitiveEqual(Path()));  // no special case for "/"
}

TEST(RelativeCompareTest, ParentOf) {
  EXPECT_TRUE(Root().IsParentOf(R("/a")));
  EXPECT_FALSE(Root().IsParentOf(Root()));
  EXPECT_FALSE(Root().IsParentOf(Path()));
  EXPECT_TRUE(R("/a").IsParentOf(R("/a/b")));
  // The prefix compared is "/a/", which keeps a sibling that merely starts with the same letters
  // from counting as a child.
  EXPECT_FALSE(R("/a").IsParentOf(R("/ab")));
  // The other side is trimmed to "/a" first, so a folder is not its own child.
  EXPECT_FALSE(R("/a").IsParentOf(R("/a/")));
}

TEST(RelativeCompareTest, RelativeToAndTopChild) {
  EXPECT_EQ(R("/a/b/c").RelativeTo(R("/a"))->String(), "/b/c");
  EXPECT_EQ(R("/a/b").RelativeTo(Root())->String(), "/a/b");
  EXPECT_EQ(R("/a/").RelativeTo(R("/a"))->String(), "/");
  EXPECT_EQ(R("/b").RelativeTo(R("/a")).error().Message(), "/b is not a child of /a");

  EXPECT_EQ(*R("/a").TopChildDirectory(R("/a/b/c")), "b");
  EXPECT_EQ(*Root().TopChildDirectory(R("/x")), "x");
  // The message shows both texts as stored, with the trailing '/' that the comparison ignored.
  EXPECT_EQ(R("/a").TopChildDirectory(R("/a/")).error().Message(), "/a is equal to /a/");
  EXPECT_EQ(R("/a").TopChildDirectory(R("/b/c")).error().Message(), "/b/c is not a child of /a");
}

TEST(RelativeLessTest, SlashSortsBeforeEverything) {
  // Given out of order on purpose. The blank (0x20) sorts below '/' (0x2F) by value, so "/a b"
  // landing after "/a/b" shows the special rank of '/'.
  std::vector<Path> paths = {R("/a0"), R("/a b"), R("/a/b"), R("/a"), R("/\xC3\xA9"), R("/z")};
  std::sort(paths.begin(), paths.end(), LessOrder{});
  EXPECT_THAT(Texts(paths), ElementsAre("/a", "/a/b", "/a b", "/a0", "/z", "/\xC3\xA9"));
  EXPECT_FALSE(R("/a").Less(R("/a")));
  EXPECT_TRUE(R("/a").Less(R("/a/b")));
  EXPECT_FALSE(R("/a/b").Less(R("/a")));
  // Code points, not bytes: U+00E9 (two bytes C3 A9) sorts before U+FF21 (EF BC A1).
  EXPECT_TRUE(R("/\xC3\xA9").Less(R("/\xEF\xBC\xA1")));
}

TEST(RelativeJsonTest, ReadsRootAndDropsOneTrailingSlash) {
  EXPECT_EQ(nlohmann::json(R("/a/b")).dump(), R"("/a/b")");
  // Trimming alone would turn this into the empty path, so the reader has to treat the root apart.
  EXPECT_EQ(nlohmann::json::parse(R"("/")").get<Path>().String(), "/");
  EXPECT_EQ(nlohmann::json::parse(R"("/a/b/")").get<Path>().String(), "/a/b");
  // Only one '/' goes, so the doubled ending still leaves one behind.
  EXPECT_EQ(nlohmann::json::parse(R"("/a//")").get<Path>().String(), "/a/");
  const std::string nfd = "\"/e\xCC\x81\"";
  EXPECT_EQ(nlohmann::json::parse(nfd).get<Path>().String(), "/e\xCC\x81");  // not normalised
}

}  // namespace
}  // namespace relativepath
