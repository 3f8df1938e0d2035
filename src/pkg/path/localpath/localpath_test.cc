/*
 * Checks the text operations of LPath and its JSON form, with no file system involved. Inputs are
 * mostly built by P, which stores text unchecked, and results are compared through Raw, so a stray
 * or missing '/' shows up as a failure. Tables cover the operations with many input forms, and
 * panics are caught as errors::Panic exceptions so that their text can be compared.
 */
#include "pkg/path/localpath/localpath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/path/localpath/json.h"

namespace localpath {
namespace {

using ::testing::ElementsAre;

// Nothing is normalised here, which lets tests hold forms such as C:/x// or \\?\D:\x exactly as
// written.
LPath P(std::string raw) { return LPath::FromRaw(std::move(raw)); }

TEST(NewFromAbsoluteTest, BuildsCanonicalTextFromRootAndComponents) {
  struct Case {
    std::string root;
    std::vector<std::string_view> components;
    std::string want;
  };
  // The bare drive C: stays as it is, since only NewFromPublicString turns it into a root. The
  // component "/" cleans to nothing but still adds its separator, giving C:/x/, while an empty
  // component adds nothing at all.
  const std::vector<Case> cases = {
      {"\\\\?\\C:\\x", {}, "C:/x"},
      {"C:", {}, "C:"},
      {"C:\\x\\", {}, "C:/x/"},
      {"C:\\", {"Data"}, "C:/Data"},
      {"C:\\Program Files\\App", {"Data", "1.2.3.4"}, "C:/Program Files/App/Data/1.2.3.4"},
      {"C:\\x", {"", "a\\b\\", "/c/"}, "C:/x/a/b/c"},
      {"C:\\x", {"/"}, "C:/x/"},
      {"\\\\srv\\share", {"dir"}, "//srv/share/dir"},
      {"\\\\srv\\share\\", {"dir"}, "//srv/share/dir"},
  };
  for (const Case& c : cases) {
    LPath got;
    // An initializer_list cannot be built from a vector at run time, so each length is written
    // out. The default branch reads exactly three components; a longer table row needs a new case
    // here.
    switch (c.components.size()) {
      case 0: got = NewFromAbsolute(c.root); break;
      case 1: got = NewFromAbsolute(c.root, {c.components[0]}); break;
      case 2: got = NewFromAbsolute(c.root, {c.components[0], c.components[1]}); break;
      default: got = NewFromAbsolute(c.root, {c.components[0], c.components[1], c.components[2]});
    }
    EXPECT_EQ(got.Raw(), c.want) << c.root;
  }
}

TEST(NewFromAbsoluteTest, InvalidRootIsUnrecoverable) {
  // "x", "C" and the empty text are too short to have a second character; /usr/bin has one, but it
  // is not ':' and the text does not start with two backslashes.
  for (std::string_view root : {"x", "/usr/bin", "", "C"}) {
    try {
      (void)NewFromAbsolute(root);
      // Reached only if the call returned normally. ADD_FAILURE does not end the test, so the
      // remaining roots are still tried.
      ADD_FAILURE() << "no panic for " << root;
    } catch (const errors::Panic& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("path {} has invalid root", root));
    }
  }
}

TEST(LPathTextFormsTest, DisplayAndFilesystemForms) {
  EXPECT_EQ(P("C:/dir/file").String(), "C:\\dir\\file");
  EXPECT_EQ(P("C:/").ToFilesystemPath(), "\\\\?\\C:\\");
  EXPECT_EQ(P("C:/dir").ToFilesystemPath(), "\\\\?\\C:\\dir");
  EXPECT_EQ(P("//srv/share/x").ToFilesystemPath(), "\\\\srv\\share\\x");
  EXPECT_EQ(fmt::format("{}", P("C:/a/b")), "C:\\a\\b");
}

TEST(LPathJoinTest, JoinsCleanedComponents) {
  EXPECT_EQ(P("C:/x").Join("y").Raw(), "C:/x/y");
  // The stored trailing '/' is dropped first, the inner backslash becomes a separator, the empty
  // component vanishes and the slashes around c are trimmed.
  EXPECT_EQ(P("C:/x/").Join({"a\\b", "", "/c/"}).Raw(), "C:/x/a/b/c");
  EXPECT_EQ(P("C:/x").Join("/").Raw(), "C:/x/");
  EXPECT_EQ(P("C:/").Join("Users").Raw(), "C:/Users");
  EXPECT_EQ(P("//srv/share/").Join("d").Raw(), "//srv/share/d");
}

TEST(LPathJoinTest, DriveRootWithoutComponentStaysRoot) {
  EXPECT_EQ(P("C:/").Join({}).Raw(), "C:/");
  EXPECT_EQ(P("C:/").Join("").Raw(), "C:/");
  // Only a drive root is returned untouched; here the join with nothing still removes the trailing
  // '/'.
  EXPECT_EQ(P("C:/x/").Join({}).Raw(), "C:/x");
}

TEST(LPathJoinTest, JoinRelAppendsRelativePath) {
  EXPECT_EQ(P("C:/x").JoinRel(relativepath::Root()).Raw(), "C:/x");
  // Joining the relative root returns the path as it is, trailing '/' included, unlike Join with
  // an empty list.
  EXPECT_EQ(P("C:/x/").JoinRel(relativepath::Root()).Raw(), "C:/x/");
  EXPECT_EQ(P("C:/x/").JoinRel(relativepath::New({"a", "b"})).Raw(), "C:/x/a/b");
  EXPECT_EQ(P("C:/").JoinRel(relativepath::New({"a"})).Raw(), "C:/a");
}

TEST(LPathDirTest, ParentOfEachForm) {
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"C:/x", "C:/"},
      {"C:/x/y", "C:/x"},
      {"C:/x/y/", "C:/x"},
      {"C:/", std::nullopt},
      {"C:", std::nullopt},
      {"//srv/share/x", "//srv/share"},
      {"//srv/share/x/y", "//srv/share/x"},
      {"//srv/share/", std::nullopt},
      {"//srv/share", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<LPath> dir = P(c.path).Dir();
    // ASSERT rather than EXPECT, because a mismatch would let the comparison below dereference an
    // empty want.
    ASSERT_EQ(dir.has_value(), c.want.has_value()) << c.path;
    if (dir) {
      EXPECT_EQ(dir->Raw(), *c.want) << c.path;
    }
  }
}

TEST(LPathDirTest, MustDirOfRootIsUnrecoverable) {
  EXPECT_EQ(P("C:/a/b").MustDir().Raw(), "C:/a");
  try {
    (void)P("C:/").MustDir();
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& e) {
    // The text is compared exactly, including the missing space after "for", so any change to the
    // wording in MustDir has to be made here as well.
    EXPECT_STREQ(e.what(), "Could not mustDir forC:\\");
  }
}

TEST(LPathDirTest, RecursiveDirStopsAtRoot) {
  const LPath p = P("C:/a/b/c");
  EXPECT_EQ(p.RecursiveDir(0)->Raw(), "C:/a/b/c");
  // A negative count never enters the loop, so it acts like zero.
  EXPECT_EQ(p.RecursiveDir(-1)->Raw(), "C:/a/b/c");
  EXPECT_EQ(p.RecursiveDir(2)->Raw(), "C:/a");
  EXPECT_EQ(p.RecursiveDir(3)->Raw(), "C:/");
  EXPECT_FALSE(p.RecursiveDir(4).has_value());
}

TEST(LPathNameTest, BaseExtAndRename) {
  EXPECT_EQ(P("C:/").Base(), "C");
  EXPECT_EQ(P("C:/a/b/").Base(), "b");
  EXPECT_EQ(P("C:/a/b.txt").Base(), "b.txt");
  EXPECT_EQ(P("C:/a/update.log").Ext(), ".log");
  // The scan from the end meets '/' before the dot, so a dot in a folder name does not count as an
  // extension.
  EXPECT_EQ(P("C:/a.b/c").Ext(), "");
  EXPECT_EQ(P("C:/a/b.tar.gz").Ext(), ".gz");
  EXPECT_EQ(P("C:/a/b").AppendExtension("tmp").Raw(), "C:/a/b.tmp");
  EXPECT_EQ(P("C:/a/b.txt").RenameBase("c.txt").Raw(), "C:/a/c.txt");
  EXPECT_EQ(P("C:/a/b/").RenameBase("c").Raw(), "C:/a/c");
}

TEST(LPathNameTest, ComponentsRootAndDrive) {
  EXPECT_THAT(P("C:/a/b").Components(), ElementsAre("C:", "a", "b"));
  EXPECT_THAT(P("//srv/share/x").Components(), ElementsAre("", "", "srv", "share", "x"));
  EXPECT_TRUE(P("C:/").IsRoot());
  EXPECT_TRUE(P("//srv/share/").IsRoot());
  // Without its final '/' a share top is not a root for IsRoot, although Dir gives it no parent
  // either.
  EXPECT_FALSE(P("//srv/share").IsRoot());
  EXPECT_FALSE(P("C:/x").IsRoot());
  EXPECT_FALSE(P("C:").IsRoot());
  EXPECT_TRUE(LPath().IsEmpty());
  EXPECT_EQ(P("C:/x").GetDrive(), "C:");
  EXPECT_EQ(P("\\\\?\\D:\\x").GetDrive(), "D:");
  EXPECT_EQ(P("\\\\.\\E:").GetDrive(), "E:");
}

TEST(LPathCompareTest, EqualityIgnoresOneTrailingSlash) {
  EXPECT_TRUE(P("C:/x/").Equal(P("C:/x")));
  // Only one slash is ignored: C:/x// trims to C:/x/, which still differs from C:/x.
  EXPECT_FALSE(P("C:/x//").Equal(P("C:/x")));
  EXPECT_FALSE(P("C:/X").Equal(P("C:/x")));
  // The Ä shows that case folding reaches beyond ASCII letters.
  EXPECT_TRUE(P("C:/Ä/X/").CaseInsensitiveEqual(P("c:/ä/x")));
  EXPECT_FALSE(P("C:/a").CaseInsensitiveEqual(P("C:/b")));
}

TEST(LPathCompareTest, ParentIsStrictAndByteExact) {
  EXPECT_TRUE(P("C:/x").IsParentOf(P("C:/x/y")));
  EXPECT_TRUE(P("C:/").IsParentOf(P("C:/x")));
  EXPECT_TRUE(P("C:/x/").IsParentOf(P("C:/x/y/")));
  // C:/x/ names the same folder as C:/x, so the extra '/' alone does not make it a child.
  EXPECT_FALSE(P("C:/x").IsParentOf(P("C:/x/")));
  EXPECT_FALSE(P("C:/x").IsParentOf(P("C:/x")));
  // A shared byte prefix is not enough; the match has to end at a separator.
  EXPECT_FALSE(P("C:/x").IsParentOf(P("C:/xy")));
  EXPECT_FALSE(P("C:/x").IsParentOf(P("C:/X/y")));
  EXPECT_TRUE(P("C:/x/y").IsChildOf(P("C:/x")));
}

TEST(LPathRelativeTest, RelativeToBase) {
  EXPECT_EQ(P("C:/a/b").RelativeTo(P("C:/a"))->String(), "/b");
  // Cutting off the base leaves b/c/, and the result has a leading '/' but no trailing one.
  EXPECT_EQ(P("C:/a/b/c/").RelativeTo(P("C:/a/"))->String(), "/b/c");
  EXPECT_EQ(P("C:/a").RelativeTo(P("C:/a/"))->String(), "/");
  EXPECT_EQ(P("C:/x").RelativeTo(P("C:/"))->String(), "/x");
  auto outside = P("C:/b").RelativeTo(P("C:/a"));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().Message(), "C:\\b is not a child of C:\\a");
  EXPECT_THROW((void)P("C:/b").MustRelativeTo(P("C:/a")), errors::Panic);
}

// The parent test compares bytes before anything is normalised, so the base must match as stored.
// Only the remaining part is then composed: e plus the combining accent becomes the two bytes C3
// A9.
TEST(LPathRelativeTest, RelativePathIsNFC) {
  const std::string nfd = "C:/a/e\xCC\x81";  // e + combining acute
  EXPECT_EQ(P(nfd).RelativeTo(P("C:/a"))->String(), "/\xC3\xA9");
}

TEST(LPathUnicodeTest, NormalisationForms) {
  const std::string nfc = "C:/caf\xC3\xA9";
  const std::string nfd = "C:/cafe\xCC\x81";
  EXPECT_EQ(P(nfd).AsNFC().Raw(), nfc);
  EXPECT_EQ(P(nfc).AsNFD().Raw(), nfd);
  EXPECT_EQ(P("C:/\xFF").AsNFC().Raw(), "C:/\xFF");  // not UTF-8: unchanged
}

TEST(LPathJsonTest, RoundTripsRawTextAndReadsBackslashes) {
  EXPECT_EQ(nlohmann::json(P("C:/x/y")).dump(), R"("C:/x/y")");
  EXPECT_EQ(nlohmann::json::parse(R"("C:\\x")").get<LPath>().Raw(), "C:/x");
  // In JSON the doubled backslash stands for one, which then becomes '/'. Next to the existing '/'
  // that gives two slashes, showing that reading does not clean the path.
  EXPECT_EQ(nlohmann::json::parse(R"("anything/\\ at all")").get<LPath>().Raw(), "anything// at all");
  EXPECT_THROW((void)nlohmann::json(5).get<LPath>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace localpath
