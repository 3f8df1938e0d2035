/*
 * Pins down the JSON form of the records from both sides. The write tests compare output with
 * literal text, since a changed blank or key order would change the format. The read tests cover
 * loose key matching, null and missing members, and the errors for wrong types and malformed
 * documents. A last test writes a record and reads it back, which ties the two sides together.
 */
#include "tavrilon/core/json.h"

#include <gtest/gtest.h>

#include "tavrilon/core/base64.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/json_writer.h"
#include "testing/hostile_json.h"

namespace tavrilon::core {
namespace {

// Two files are needed to show the comma between elements. The file members sit three blanks deep,
// one each for the build object, the array and the file object. The doubled backslashes in Path
// are JSON escapes for the single ones in the record.
TEST(JsonWrite, BuildReprIsIndentedByOneBlankInFieldOrder) {
  BuildRepr b;
  b.version = {26, 8, 6, 175710};
  b.whitelabel = "kestrune";
  b.channel = "release";
  b.files = {{"aa", 12, "\\x\\y", "zarvod.exe"}, {"bb", 0, "", "a"}};
  b.sha256 = "cc";
  EXPECT_EQ(ToJson(b),
            "{\n"
            " \"Version\": {\n"
            "  \"Major\": 26,\n"
            "  \"Minor\": 8,\n"
            "  \"Hotfix\": 6,\n"
            "  \"Build\": 175710\n"
            " },\n"
            " \"Whitelabel\": \"kestrune\",\n"
            " \"Channel\": \"release\",\n"
            " \"Files\": [\n"
            "  {\n"
            "   \"Sha256\": \"aa\",\n"
            "   \"Size\": 12,\n"
            "   \"Path\": \"\\\\x\\\\y\",\n"
            "   \"FileName\": \"zarvod.exe\"\n"
            "  },\n"
            "  {\n"
            "   \"Sha256\": \"bb\",\n"
            "   \"Size\": 0,\n"
            "   \"Path\": \"\",\n"
            "   \"FileName\": \"a\"\n"
            "  }\n"
            " ],\n"
            " \"Sha256\": \"cc\"\n"
            "}");
}

// A default record has no list at all, which must stay distinct from a list without elements.
// Value() is checked beside ToJson in both states.
TEST(JsonWrite, AbsentFileListIsNullAndEmptyListIsBrackets) {
  BuildRepr b;
  EXPECT_EQ(ToJson(b),
            "{\n \"Version\": {\n  \"Major\": 0,\n  \"Minor\": 0,\n  \"Hotfix\": 0,\n  \"Build\": 0\n },\n"
            " \"Whitelabel\": \"\",\n \"Channel\": \"\",\n \"Files\": null,\n \"Sha256\": \"\"\n}");
  EXPECT_EQ(b.Value(), "null");
  b.files.emplace();
  // Searches for this one line because nothing else in the record has changed since the full
  // comparison above.
  EXPECT_NE(ToJson(b).find(" \"Files\": [],\n"), std::string::npos);
  EXPECT_EQ(b.Value(), "[]");
}

TEST(JsonWrite, EscapesEverySpecialClass) {
  struct Case {
    std::string text;
    const char* want;
  };
  // 0x7f and U+2027 sit just outside the escaped ranges and stay raw. The control bytes need an
  // explicit length, as a plain literal would end at its NUL. In the last row each invalid byte
  // gives one replacement: the cut-off "\xe2\x82" gives two, "\xf4\x90\x80\x80", beyond U+10FFFF,
  // gives four. A genuine U+FFFD is valid input and keeps its three bytes.
  const Case cases[] = {
      {"plain é 😀 \x7f", "\"plain é 😀 \x7f\""},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028|\u2029|\u2027", "\"\\u2028|\\u2029|\u2027\""},
      {"\xff|\xc0\x80|\xed\xa0\x80|\xe2\x82" "|\xf4\x90\x80\x80|\xef\xbf\xbd",
       R"("\ufffd|\ufffd\ufffd|\ufffd\ufffd\ufffd|\ufffd\ufffd|\ufffd\ufffd\ufffd\ufffd|)" "\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    // A fresh string per case, because AppendJsonString adds to what is already there.
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.want);
  }
}

// Here the whitelabel is an object inside the channel, and the channel type is written as its
// number, 3. The version inside the channel is indented one level deeper than the bootstrapper's
// own.
TEST(JsonWrite, BootstrapperNestsChannelWhitelabelAndVersion) {
  BootstrapperRepr b;
  b.id = 7;
  b.channel.whitelabel = {3, "kestrune"};
  b.channel.name = "release";
  b.channel.type = ChannelType::BootstrapperChannel;
  EXPECT_EQ(ToJson(b),
            "{\n"
            " \"Id\": 7,\n"
            " \"Version\": {\n  \"Major\": 0,\n  \"Minor\": 0,\n  \"Hotfix\": 0,\n  \"Build\": 0\n },\n"
            " \"Channel\": {\n"
            "  \"Id\": 0,\n"
            "  \"Whitelabel\": {\n   \"Id\": 3,\n   \"Name\": \"kestrune\"\n  },\n"
            "  \"Name\": \"release\",\n"
            "  \"Type\": 3,\n"
            "  \"LatestVersion\": \"\",\n"
            "  \"Pipe\": \"\",\n"
            "  \"Version\": {\n   \"Major\": 0,\n   \"Minor\": 0,\n   \"Hotfix\": 0,\n   \"Build\": 0\n  }\n"
            " },\n"
            " \"Files\": null,\n"
            " \"Sha256\": \"\"\n"
            "}");
}

// Unknown members appear at three levels (build, version, file) and with nested values, and none
// may disturb the fields around them. Key case varies from "MAJOR" to "filename".
TEST(JsonRead, ServerJsonWithOtherCaseAndExtraKeysReads) {
  BuildRepr b;
  ASSERT_TRUE(ReadJson(R"({"version": {"MAJOR": 26, "minor": 8, "Hotfix": 6, "build": 175710, "text": "x"},
                            "whitelabel": "kestrune", "CHANNEL": "release", "published": true,
                            "files": [{"sha256": "aa", "SIZE": 5, "path": "\\x", "filename": "a.exe",
                                       "mode": 420, "tags": [1, {"z": null}]}],
                            "Sha256": "bb"})",
                       b));
  BuildRepr want;
  want.version = {26, 8, 6, 175710};
  want.whitelabel = "kestrune";
  want.channel = "release";
  want.files = {{"aa", 5, "\\x", "a.exe"}};
  want.sha256 = "bb";
  EXPECT_EQ(b, want);
}

// The null Sha256 leaves the text as it was, which is empty in a new record; the null Files makes
// the list absent.
TEST(JsonRead, MissingKeysLeaveFieldsZeroAndNullListAbsent) {
  BuildRepr b;
  ASSERT_TRUE(ReadJson(R"({"Channel": "beta", "Files": null, "Sha256": null})", b));
  EXPECT_EQ(b.channel, "beta");
  EXPECT_TRUE(b.version.IsNull());
  EXPECT_FALSE(b.files.has_value());
  EXPECT_EQ(b.sha256, "");

  // Reads into the same record again: "[]" turns the absent list into a present, empty one, and a
  // bare null document is accepted.
  ASSERT_TRUE(ReadJson(R"({"Files": []})", b));
  ASSERT_TRUE(b.files.has_value());
  EXPECT_TRUE(b.files->empty());
  EXPECT_TRUE(ReadJson("null", b));
}

// Goes in through Load, which takes plain JSON text for this record. The channel has no "version"
// member, and Valid() still holds.
TEST(JsonRead, ReadsBootstrapperWithChannel) {
  BootstrapperRepr b;
  ASSERT_TRUE(b.Load(R"({"id": 9, "version": {"major": 1, "minor": 2, "hotfix": 3, "build": 4},
                         "channel": {"id": 2, "whitelabel": {"id": 3, "name": "kestrune"}, "name": "release",
                                     "type": 3, "latestVersion": "1.2.3.4", "pipe": "p"},
                         "files": [{"sha256": "aa", "size": 1, "path": "", "fileName": "setup.exe"}]})"));
  EXPECT_EQ(b.id, 9);
  EXPECT_EQ(b.version.String(), "1.2.3.4");
  EXPECT_EQ(b.channel.whitelabel.name, "kestrune");
  EXPECT_EQ(b.channel.type, ChannelType::BootstrapperChannel);
  EXPECT_EQ(b.channel.latest_version, "1.2.3.4");
  EXPECT_TRUE(b.channel.Valid());
  ASSERT_TRUE(b.files.has_value());
  EXPECT_EQ(b.files->at(0).file_name, "setup.exe");
}

// Whitelabel comes first in each text, so it has been stored by the time the later member fails.
TEST(JsonRead, RejectsNonJsonAndWrongTypesKeepingWhatWasRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The Size 9223372036854775808 is one above the largest signed 64-bit value. Full messages are
  // compared, so a changed field name in the reader shows up here.
  const Case cases[] = {
      {R"({"Whitelabel": "k", "Files": [{"Size": "5"}]})", "json: cannot read string into FileRepr.Size"},
      {R"({"Whitelabel": "k", "Files": [{"Size": 1.5}]})", "json: number 1.5 is not a whole number for FileRepr.Size"},
      {R"({"Whitelabel": "k", "Files": [{"Size": 9223372036854775808}]})",
       "json: number 9223372036854775808 overflows FileRepr.Size"},
      {R"({"Whitelabel": "k", "Version": "1.2.3.4"})", "json: cannot read string into BuildRepr.Version"},
      {R"({"Whitelabel": "k", "Files": {}})", "json: cannot read object into BuildRepr.Files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new record per case, so that "k" can only have come from this text.
    BuildRepr b;
    auto status = ReadJson(c.text, b);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), c.error);
    EXPECT_EQ(b.whitelabel, "k");
  }
  BuildRepr b;
  // "[1]" is valid JSON and fails for not being an object; the other three fail as JSON. Only the
  // start of the message is checked, as the rest varies with the cause.
  for (const char* text : {"", "{", "[1]", "{\"Files\": []} x"}) {
    SCOPED_TRACE(text);
    auto status = ReadJson(text, b);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message().substr(0, 6), "json: ");
  }
}

// The lambda puts each value under a key that no field matches. The field readers skip such a
// member, so the refusal has to come from parsing the document.
TEST(JsonRead, HostileManifestsAreRefusedWithAJsonError) {
  auto cases = testing_support::HostileDocuments(
      [](std::string_view value) { return R"({"Whitelabel": "k", "Unknown": )" + std::string(value) + "}"; });
  // 1e400 exceeds the range of a double, so parsing fails before the Size reader could report its
  // own error.
  cases.push_back({"number out of range as a Size", R"({"Files": [{"Size": 1e400}]})", "number overflow parsing"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four ways in, each with its own record. BuildRepr::Load gets the text as Base64,
    // BootstrapperRepr::Load gets it plain.
    const errors::Status statuses[] = {
        [&] { BuildRepr b; return ReadJson(c.text, b); }(),
        [&] { BootstrapperRepr b; return ReadJson(c.text, b); }(),
        [&] { BuildRepr b; return b.Load(EncodeBase64(c.text)); }(),
        [&] { BootstrapperRepr b; return b.Load(c.text); }(),
    };
    for (const auto& status : statuses) {
      ASSERT_FALSE(status.has_value());
      EXPECT_TRUE(status.error().Message().starts_with("json: ")) << status.error().Message();
      EXPECT_NE(status.error().Message().find(c.error), std::string::npos) << status.error().Message();
    }
  }
}

// The values strain both sides: negative numbers, a build number beyond signed 32 bits, a channel
// type of 9, and texts full of escapes. The texts are valid UTF-8 on purpose, since invalid bytes
// are written as U+FFFD and would not compare equal.
TEST(JsonRead, WrittenRecordsReadBackEqual) {
  BootstrapperRepr b;
  b.id = -4;
  b.version = {1, -2, 3, 2147483648};
  b.channel = {5, {6, "brand <&>"}, "chan\n\"el\"", ChannelType{9}, "1.0.0.0", "pipe\\", {1, 0, 0, 0}};
  b.files = {{"aa", 1, "\\a\\b", "\u2028 é\x01.txt"}};
  b.sha256 = "dd";
  BootstrapperRepr back;
  ASSERT_TRUE(ReadJson(ToJson(b), back));
  EXPECT_EQ(back, b);
}

}  // namespace
}  // namespace tavrilon::core
