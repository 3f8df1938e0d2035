/*
 * Pins the encoder and decoder to exact texts: one encoding per fill length, decoding with line
 * breaks dropped, and the byte offset reported for bad input. The decoding tests run a table, with
 * each input text as the trace of a failure.
 */
#include "tavrilon/core/base64.h"

#include <gtest/gtest.h>

namespace tavrilon::core {
namespace {

TEST(Base64, EncodesStandardWithFillOnOneLine) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  // The 6-bit groups are 62, 63, 63, 62, so both symbols of the standard alphabet show up.
  EXPECT_EQ(EncodeBase64("\xfb\xff\xfe"), "+//+");
  // 200 bytes give 268 characters, well past the 64 or 76 at which PEM and MIME texts break lines.
  const std::string long_text(200, 'x');
  EXPECT_EQ(EncodeBase64(long_text).find('\n'), std::string::npos);
}

TEST(Base64, DecodesSkippingLineBreaks) {
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c : {Case{"", ""}, Case{"Zg==", "f"}, Case{"Zm8=", "fo"}, Case{"Zm9v", "foo"},
                        Case{"Zm9v\r\nYmFy", "foobar"}, Case{"Z\nm\n8\n=\n", "fo"}, Case{"+//+", "\xfb\xff\xfe"}}) {
    SCOPED_TRACE(c.text);
    auto got = DecodeBase64(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Base64, RejectsBadInputWithItsOffset) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Offsets count in the text as given: in "Zm9v\n-" the '-' is the fifth kept character but byte
  // 5. A truncated group is reported at its start, so "Zm9" gives 0.
  for (const Case& c : {Case{"Zm9", "illegal base64 data at input byte 0"},
                        Case{"Zm9vY", "illegal base64 data at input byte 4"},
                        Case{"Zg", "illegal base64 data at input byte 0"},
                        Case{"Zm 9v", "illegal base64 data at input byte 2"},
                        Case{"Zm-v", "illegal base64 data at input byte 2"},
                        Case{"Zm9v\n-", "illegal base64 data at input byte 5"},
                        Case{"Z===", "illegal base64 data at input byte 1"},
                        Case{"Zg=a", "illegal base64 data at input byte 3"},
                        Case{"Zg==Zg==", "illegal base64 data at input byte 2"},
                        Case{"Zm9_", "illegal base64 data at input byte 3"}}) {
    SCOPED_TRACE(c.text);
    auto got = DecodeBase64(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace tavrilon::core
