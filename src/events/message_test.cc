/*
 * Pins the exact JSON layout of event records, the way back from JSON, and the helpers for stack
 * text, hash and duration. The tests start from one base record with only the six leading text
 * fields set and add what they need.
 */
#include "events/message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace events {
namespace {

// The optional fields stay empty here, so a test sees only those it sets itself.
Message Base() {
  Message m;
  m.prefix = "KestruneUpdate.exe";
  m.version = "26.08.06.175710";
  m.gitsha = "0123456789abcdef0123456789abcdef01234567";
  m.name = "LaunchApplication";
  m.platform = "windows";
  m.executable = "KestruneUpdate.exe";
  return m;
}

// The whole text is compared, including the one-blank indent and the absence of a final line
// break.
TEST(MessageJsonTest, EmptyOptionalFieldsAreLeftOut) {
  EXPECT_EQ(Base().ToJson(),
            "{\n"
            " \"Prefix\": \"KestruneUpdate.exe\",\n"
            " \"Version\": \"26.08.06.175710\",\n"
            " \"Gitsha\": \"0123456789abcdef0123456789abcdef01234567\",\n"
            " \"Name\": \"LaunchApplication\",\n"
            " \"Platform\": \"windows\",\n"
            " \"Executable\": \"KestruneUpdate.exe\"\n"
            "}");
}

TEST(MessageJsonTest, FullRecordKeepsTheFieldOrderAndEveryFrameKey) {
  Message m = Base();
  m.stack = {{"client.TavrilonClient.GetApplicationMetadata", "src/client/client.cc", 0},
             {"main", "src/cmd/main.cc", 12}};
  m.tags = {"newversion"};
  m.count = 3;
  m.duration = "1.5s";
  m.error = "Invalid response from server: 500; for url: x";
  const std::string json = m.ToJson();
  EXPECT_NE(json.find(" \"Stack\": [\n  {\n   \"Function\": \"client.TavrilonClient.GetApplicationMetadata\",\n"
                      "   \"File\": \"src/client/client.cc\",\n   \"Line\": 0\n  },"),
            std::string::npos)
      << json;
  // Parsed as ordered JSON because the plain type would sort the keys and hide a wrong order.
  auto keys = nlohmann::ordered_json::parse(json);
  std::vector<std::string> order;
  for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"Prefix", "Version", "Gitsha", "Name", "Platform", "Executable",
                                             "Stack", "Tags", "Count", "Duration", "Error"}));
  EXPECT_EQ(json.back(), '}');

  auto back = Message::FromJson(json);
  ASSERT_TRUE(back) << back.error().Message();
  // Comparing the second encoding with the first covers every field at once.
  EXPECT_EQ(back->ToJson(), json);
}

TEST(MessageJsonTest, TextThatIsNotUtf8StillEncodes) {
  Message m = Base();
  // The byte 0xff never occurs in UTF-8. It is replaced by U+FFFD, three bytes in UTF-8, so the
  // original byte cannot be recovered from the record.
  m.error = "bad \xff byte";
  auto back = Message::FromJson(m.ToJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error, "bad \xef\xbf\xbd byte");
}

TEST(MessageHelpersTest, StackTextShaAndDuration) {
  Message m = Base();
  EXPECT_FALSE(m.HasStack());
  EXPECT_EQ(m.StackAsString(), "no stack trace");
  // The hash of the fixed text for an empty stack.
  EXPECT_EQ(m.StackSha(), "da41b055d400009d355a94b8220986ea1b4cc197");
  m.stack = {{"a.F", "src/a.cc", 12}, {"main", "src/main.cc", 3}};
  EXPECT_EQ(m.StackAsString(), "a.F\n   src/a.cc:12\n\nmain\n   src/main.cc:3\n\n");
  // Hash of exactly the text checked above; any change to that layout, even a blank, changes it.
  EXPECT_EQ(m.StackSha(), "3dfddaea1b36afd7219263a622ead33ed627870c");
  EXPECT_EQ(m.stack[0].String(), "src/a.cc:12 (a.F)");

  m.duration = "2m3.25s";
  EXPECT_TRUE(m.HasDuration());
  // 2 minutes are 120000 ms and 3.25 seconds 3250 ms, together 123250.
  EXPECT_EQ(m.ToDuration(), std::chrono::milliseconds(123250));
  m.duration = "soon";
  // Text that is no duration gives zero instead of an error.
  EXPECT_EQ(m.ToDuration(), std::chrono::nanoseconds(0));
  EXPECT_FALSE(m.HasCount());
  m.count = 2;
  EXPECT_TRUE(m.HasCount());
}

// The object is never closed, so parsing fails before the number under Prefix is looked at.
TEST(MessageJsonTest, MalformedJsonFails) { EXPECT_FALSE(Message::FromJson("{\"Prefix\": 3")); }

}  // namespace
}  // namespace events
