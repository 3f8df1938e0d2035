/*
 * Checks the records of a build, a bootstrapper, a channel and a file against exact texts and
 * digests. Most build tests start from SampleBuild, whose two files differ in digest, size, path
 * and name, and change one thing at a time. Expected manifests are rebuilt with ToJson and
 * EncodeBase64, while the JSON layout itself is pinned by literal strings.
 */
#include "tavrilon/core/buildrepr.h"

#include <gtest/gtest.h>

#include "tavrilon/core/base64.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/sha256.h"

namespace tavrilon::core {
namespace {

// The SHA-256 of no bytes and of "abc", in line with the sizes 0 and 3 used beside them.
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbcSha[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

BuildRepr SampleBuild() {
  BuildRepr b;
  b.version = {26, 8, 6, 175710};
  b.whitelabel = "kestrune";
  b.channel = "release";
  b.Add({kEmptySha, 0, "", "a"});
  b.Add({kAbcSha, 3, "\\x", "c.txt"});
  // Not the digest of Value(), which shows that Key() returns the stored text and computes
  // nothing.
  b.sha256 = "ff";
  return b;
}

TEST(BuildRepr, ValueOfAKnownFileListHashesToAFixedDigest) {
  const BuildRepr b = SampleBuild();
  const std::string value = b.Value();
  // The digest below is taken over these exact bytes, so a change of field order, indent or
  // escaping would change the identity of every build. The path \x appears with its backslash
  // doubled by JSON.
  EXPECT_EQ(value, std::string("[\n {\n  \"Sha256\": \"") + kEmptySha +
                       "\",\n  \"Size\": 0,\n  \"Path\": \"\",\n  \"FileName\": \"a\"\n },\n"
                       " {\n  \"Sha256\": \"" + kAbcSha +
                       "\",\n  \"Size\": 3,\n  \"Path\": \"\\\\x\",\n  \"FileName\": \"c.txt\"\n }\n]");
  EXPECT_EQ(Sha256Sum(value), "693404ed2f292b77527a6db137b30cbaacf65efe3572d808efee2489f9a4f7e2");
  EXPECT_EQ(b.Key(), "ff");
}

TEST(BuildRepr, SaveIsOneLineBase64OfTheIndentedJsonAndLoadGivesItBack) {
  const BuildRepr b = SampleBuild();
  const std::string manifest = b.Save();
  EXPECT_EQ(manifest.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(manifest, EncodeBase64(ToJson(b)));

  BuildRepr back;
  ASSERT_TRUE(back.Load(manifest));
  EXPECT_EQ(back, b);

  // An absent file list must come back absent, not as an empty list.
  BuildRepr empty;
  BuildRepr empty_back;
  ASSERT_TRUE(empty_back.Load(empty.Save()));
  EXPECT_EQ(empty_back, empty);
  EXPECT_FALSE(empty_back.files.has_value());
}

TEST(BuildRepr, LoadSkipsLineBreaksInTheBase64Text) {
  std::string manifest = SampleBuild().Save();
  // Both breaks fall inside a group of four: 17 is 4*4+1, and 40 less the two characters just
  // added is 38, or 4*9+2.
  manifest.insert(17, "\r\n");
  manifest.insert(40, "\n");
  manifest += "\n";
  BuildRepr back;
  ASSERT_TRUE(back.Load(manifest));
  EXPECT_EQ(back, SampleBuild());
}

TEST(BuildRepr, LoadFailsOnBadBase64OrNonJson) {
  BuildRepr b;
  auto bad_base64 = b.Load("not base64!");
  ASSERT_FALSE(bad_base64.has_value());
  // The letters of "not" are in the alphabet; the space at byte 3 is the first character refused.
  EXPECT_EQ(bad_base64.error().Message(), "illegal base64 data at input byte 3");

  // Valid base64 around cut-off JSON, so the error has to come from the JSON reader.
  auto not_json = b.Load(EncodeBase64("{\"Channel\": "));
  ASSERT_FALSE(not_json.has_value());
  EXPECT_EQ(not_json.error().Message().substr(0, 6), "json: ");

  // A manifest of the plain JSON (not base64) is refused too.
  EXPECT_FALSE(b.Load(ToJson(SampleBuild())).has_value());
}

TEST(BuildRepr, MatchReportsVersionFirstThenTheFirstMissingFile) {
  const BuildRepr mine = SampleBuild();
  BuildRepr other = SampleBuild();
  // None of these three fields, nor the extra file, may keep the builds from matching.
  other.whitelabel = "other";
  other.channel = "beta";
  other.sha256 = "00";
  other.Add({kAbcSha, 3, "", "extra"});
  EXPECT_TRUE(mine.Match(other).has_value());

  // All files are still there, so only the version text can fail.
  other.version.build = 1;
  auto version = mine.Match(other);
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().Message(), "version mismatch: 26.8.6.175710 != 26.8.6.1");

  struct Case {
    FileRepr altered;
    const char* error;
  };
  // Each case changes one field of one file: size, path case, name case, then digest. The error
  // names the file of `mine`, hence "c.txt" even where the other build holds "C.txt".
  const Case cases[] = {
      {{kEmptySha, 1, "", "a"}, "missing file a"},
      {{kAbcSha, 3, "\\X", "c.txt"}, "missing file c.txt"},
      {{kAbcSha, 3, "\\x", "C.txt"}, "missing file c.txt"},
      {{kEmptySha, 3, "\\x", "c.txt"}, "missing file c.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    BuildRepr changed = SampleBuild();
    // Picks the entry to overwrite by name: "a" is the first, and anything else, "C.txt" included,
    // replaces the second.
    FileRepr& target = c.altered.file_name == std::string("a") ? changed.files->at(0) : changed.files->at(1);
    target = c.altered;
    auto status = mine.Match(changed);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), c.error);
  }

  // Match is not symmetric: a build without a list lacks the first file of `mine`, yet itself
  // matches `mine` because it requires no file.
  BuildRepr no_files = SampleBuild();
  no_files.files.reset();
  auto missing = mine.Match(no_files);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "missing file a");
  EXPECT_TRUE(no_files.Match(mine).has_value());
}

TEST(BuildRepr, ToFileDescribesTheManifest) {
  const BuildRepr b = SampleBuild();
  const File f = b.ToFile();
  EXPECT_EQ(f.data, b.Save());
  // The digest and length are those of the base64 text, not of the JSON inside it.
  EXPECT_EQ(f.file_repr, (FileRepr{Sha256Sum(f.data), static_cast<std::int64_t>(f.data.size()), ".", "buildrepr"}));
}

TEST(BootstrapperRepr, ToFileDescribesItsPlainJson) {
  BootstrapperRepr b;
  b.id = 1;
  b.files = {{kAbcSha, 3, "", "setup.exe"}};
  const File f = b.ToFile();
  // Unlike a build's manifest, the data is the JSON without base64.
  EXPECT_EQ(f.data, ToJson(b));
  EXPECT_EQ(f.file_repr, (FileRepr{Sha256Sum(f.data), static_cast<std::int64_t>(f.data.size()), ".",
                                  "bootstrapperrepr"}));
  EXPECT_EQ(b.Value(), ToJson(b.files));
}

TEST(Channel, ValidNeedsBrandIdNameAndTypeAndPrefixJoinsNames) {
  Channel c;
  c.whitelabel = {1, "kestrune"};
  c.name = "release";
  c.type = ChannelType::WindowsApplicationChannel;
  EXPECT_TRUE(c.Valid());
  EXPECT_EQ(c.Prefix("file.bin"), "kestrune/release/file.bin");

  // Each copy spoils one field of a valid channel, so each condition of Valid() has to reject on
  // its own; ChannelType{} is 0.
  Channel no_id = c;
  no_id.whitelabel.id = 0;
  Channel no_name = c;
  no_name.name.clear();
  Channel no_type = c;
  no_type.type = ChannelType{};
  for (const Channel& bad : {no_id, no_name, no_type}) EXPECT_FALSE(bad.Valid());
}

TEST(FileRepr, StringAndDataAreItsIndentedJson) {
  const FileRepr f{kAbcSha, 3, "\\x", "c.txt"};
  // A lone record is indented by one space, where the same fields inside a file list get two.
  const std::string want = std::string("{\n \"Sha256\": \"") + kAbcSha +
                           "\",\n \"Size\": 3,\n \"Path\": \"\\\\x\",\n \"FileName\": \"c.txt\"\n}";
  EXPECT_EQ(f.String(), want);
  EXPECT_EQ(f.Data(), want);
}

}  // namespace
}  // namespace tavrilon::core
