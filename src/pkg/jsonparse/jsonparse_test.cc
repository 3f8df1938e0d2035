/*
 * Checks the three parsing entry points on good documents, hostile ones and the edges of what is
 * accepted. The text check runs before the library sees a document, so tests of UTF-8 and depth
 * expect the module's own messages, while syntax and number errors must come through in the
 * library's words. Values preset to "kept" show that a failed call leaves its output alone.
 */
#include "pkg/jsonparse/jsonparse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/hostile_json.h"

namespace jsonparse {
namespace {

using testing_support::NestedArrays;
using testing_support::NestedObjects;

TEST(JsonParseTest, ReadsDocumentsOfBothKinds) {
  nlohmann::json sorted;
  ASSERT_TRUE(Parse(R"( {"b":1,"a":["x",2.5,null]} )", sorted));
  EXPECT_EQ(sorted.dump(), R"({"a":["x",2.5,null],"b":1})");

  nlohmann::ordered_json ordered;
  ASSERT_TRUE(Parse(R"({"b":1,"a":"\u00e4\ud83d\ude00 \u00c4PP"})", ordered));
  EXPECT_EQ(ordered.dump(), "{\"b\":1,\"a\":\"\xC3\xA4\xF0\x9F\x98\x80 \xC3\x84PP\"}");
}

// The builder places each hostile value under a key next to a valid one, so the trouble sits
// inside an otherwise ordinary object.
TEST(JsonParseTest, RefusesHostileTextWithAnErrorAndLeavesTheValue) {
  for (const auto& c : testing_support::HostileDocuments([](std::string_view v) {
         return "{\"known\":1,\"unknown\":" + std::string(v) + "}";
       })) {
    SCOPED_TRACE(c.name);
    nlohmann::json sorted = "kept";
    auto status = Parse(c.text, sorted);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Message().find(c.error), std::string::npos) << status.error().Message();
    EXPECT_EQ(sorted, "kept");

    nlohmann::ordered_json ordered = "kept";
    ASSERT_FALSE(Parse(c.text, ordered));
    EXPECT_EQ(ordered, "kept");

    nlohmann::json first = "kept";
    ASSERT_FALSE(ParseFirst(c.text, first));
    EXPECT_EQ(first, "kept");
  }
}

// Depth 1000 passes and 1001 fails. The string case holds 5000 brackets and an escaped quote,
// which must neither count nor end the string; the 3000 siblings each close before the next opens,
// so the depth never passes 2.
TEST(JsonParseTest, NestingUpToTheLimitIsRead) {
  const struct {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"arrays at the limit", NestedArrays(kMaxDepth), true},
      {"objects at the limit", NestedObjects(kMaxDepth), true},
      {"arrays one past the limit", NestedArrays(kMaxDepth + 1), false},
      {"objects one past the limit", NestedObjects(kMaxDepth + 1), false},
      {"brackets inside strings", "[\"" + std::string(5000, '[') + "\\\"{{{\"]", true},
      {"many siblings at one level", "[" + [] {
         std::string s = "[]";
         for (int i = 1; i < 3000; ++i) s += ",{}";
         return s;
       }() + "]", true},
  };
  for (const auto& c : cases) {
    nlohmann::json value;
    auto status = Parse(c.text, value);
    EXPECT_EQ(bool(status), c.ok) << c.name << ": " << (status ? "" : status.error().Message());
  }
}

// The expected position is where the bad sequence starts, counted from 0 with the opening quote
// included: in "ab followed by E2 82 it is 3, the E2, not the end of the text.
TEST(JsonParseTest, RefusesEveryKindOfInvalidUtf8) {
  const struct {
    const char* name;
    std::string text;
    std::size_t at;
  } cases[] = {
      {"lone continuation byte", "\"a\x80\"", 2},
      {"truncated sequence at the end", "\"ab\xE2\x82", 3},
      {"overlong encoding of '/'", "\"\xC0\xAF\"", 1},
      {"encoded surrogate", "\"\xED\xA0\x80\"", 1},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", 1},
      {"outside a string", "[1,\xFF]", 3},
  };
  for (const auto& c : cases) {
    nlohmann::json value;
    auto status = Parse(c.text, value);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().Message(), fmt::format("json: invalid UTF-8 at byte {}", c.at)) << c.name;
  }
}

TEST(JsonParseTest, LibraryRefusalsKeepTheLibrarysText) {
  nlohmann::json value;
  auto syntax = Parse("{", value);
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().Message().starts_with("[json.exception.parse_error.101]")) << syntax.error().Message();

  // A second value after the first is an error for Parse, whereas ParseFirst accepts such text.
  auto trailing = Parse("[1] [2]", value);
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().Message().starts_with("[json.exception.parse_error.101]"));

  auto overflow = Parse("[-1e400]", value);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().Message(), "[json.exception.out_of_range.406] number overflow parsing '-1e400'");
}

TEST(JsonParseTest, ParseFirstReadsTheFirstValueAndIgnoresTheRest) {
  nlohmann::json value;
  ASSERT_TRUE(ParseFirst("[1,2]\n[3] trailing", value));
  EXPECT_EQ(value.dump(), "[1,2]");
  EXPECT_FALSE(ParseFirst("", value));
  EXPECT_FALSE(ParseFirst("[1,", value));
}

}  // namespace
}  // namespace jsonparse
