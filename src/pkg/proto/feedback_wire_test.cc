// Wire behaviour of the feedback schema.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "feedback.pb.h"

namespace {

// A key is the field number shifted left by three, plus the wire type, written as a varint. Field
// 6 as a varint gives 6 * 8 + 0 = 0x30, while field 100 gives 800, which needs two groups of seven
// bits: A0 06. A one-byte key holds field numbers up to 15.
TEST(FeedbackWire, FieldKeysAreOneByteUpToSixAndTwoBytesFromOneHundred) {
  struct Case {
    const char* field;
    std::function<void(Message&)> set;
    std::string key;
  };
  const Case cases[] = {
      {"Username", [](Message& m) { m.set_username("u"); }, "\x0A"},
      {"Text", [](Message& m) { m.set_text("t"); }, "\x12"},
      {"Emotion", [](Message& m) { m.set_emotion(Angry); }, "\x18"},
      {"UnixTimeMS", [](Message& m) { m.set_unixtimems(1); }, "\x20"},
      {"Metadata", [](Message& m) { m.mutable_metadata()->set_locale("nb"); }, "\x2A"},
      {"CommentCount", [](Message& m) { m.set_commentcount(1); }, "\x30"},
      {"ID", [](Message& m) { m.set_id(1); }, "\xA0\x06"},
      {"ImageHash", [](Message& m) { m.set_imagehash("h"); }, "\xAA\x06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Message message;
    c.set(message);
    const std::string wire = message.SerializeAsString();
    // Only the leading key bytes are compared, so the value or length that follows may be
    // anything.
    EXPECT_EQ(wire.substr(0, c.key.size()), c.key);
  }

  Message only_id;
  only_id.set_id(1);
  EXPECT_EQ(only_id.SerializeAsString(), std::string("\xA0\x06\x01"));
  Message decoded;
  ASSERT_TRUE(decoded.ParseFromString(only_id.SerializeAsString()));
  EXPECT_EQ(decoded.id(), 1u);
}

TEST(FeedbackWire, MessageWithEmotionNoneAndDefaultsIsZeroBytes) {
  Message message;
  message.set_emotion(None);
  // Emotion has no presence of its own, so its zero value is left out of the encoding.
  EXPECT_EQ(message.SerializeAsString(), "");

  message.set_emotion(Positive);
  EXPECT_EQ(message.SerializeAsString(), std::string("\x18\x01"));
}

TEST(FeedbackWire, ReadingAnAbsentMetadataGivesDefaultsAndAddsNothing) {
  // Reading through the const accessor returns a shared default instance; mutable_metadata() would
  // create the submessage and make has_metadata() true.
  const Message message;
  EXPECT_EQ(message.metadata().os().arch(), "");
  EXPECT_EQ(message.metadata().version(), "");
  EXPECT_FALSE(message.has_metadata());
  EXPECT_EQ(message.ByteSizeLong(), 0u);
}

TEST(FeedbackWire, EmotionConvertsBetweenNumberAndName) {
  Emotion emotion{};
  ASSERT_TRUE(Emotion_Parse("Confused", &emotion));
  EXPECT_EQ(emotion, 3);
  EXPECT_EQ(Emotion_Name(Neutral), "Neutral");
  EXPECT_FALSE(Emotion_Parse("Happy", &emotion));
}

}  // namespace
