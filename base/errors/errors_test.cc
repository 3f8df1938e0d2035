#include "base/errors/errors.h"

#include <gtest/gtest.h>

namespace errors {
namespace {

const Error kSentinel("sentinel");

TEST(Errors, WrapPrefixesContextAndKeepsSentinelReachable) {
  Error e = kSentinel.Wrap("inner").Wrap("outer");
  EXPECT_EQ(e.Message(), "outer: inner: sentinel");
  EXPECT_TRUE(e.Is(kSentinel));
  EXPECT_FALSE(e.Is(Error("sentinel")));  // same text, other identity
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "inner: sentinel");
}

TEST(Errors, CodeIsFoundThroughWrapping) {
  Error e = Error::WithCode(32, "in use").Wrap("Open");
  EXPECT_EQ(e.Code(), 32u);
  EXPECT_EQ(Error("plain").Code(), std::nullopt);
}

TEST(Errors, WrapAsReplacesTextButKeepsCause) {
  Error e = kSentinel.WrapAs("MoveFileEx failed: sentinel");
  EXPECT_EQ(e.Message(), "MoveFileEx failed: sentinel");
  EXPECT_TRUE(e.Is(kSentinel));
}

TEST(Errors, WithStackRecordsCallStackThroughWrapping) {
  Error e = Error::WithStack("not found").Wrap("lookup");
  EXPECT_EQ(e.Message(), "lookup: not found");
  EXPECT_FALSE(e.StackTrace().empty());
  EXPECT_TRUE(Error("plain").StackTrace().empty());
}

TEST(Errors, PanicfThrowsFormattedPanic) {
  EXPECT_THROW(Panicf("path {} has invalid root", "x"), Panic);
  try {
    Panicf("path {} has invalid root", "x");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "path x has invalid root");
  }
}

}  // namespace
}  // namespace errors
