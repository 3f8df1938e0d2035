// Decompression of stored asset data.
#include <gtest/gtest.h>

#include <string>

#include "asset-gen/gzip.h"
#include "assets/assets.h"

namespace assets {
namespace {

// `data` as one gzip member, as the build stores it.
std::string Gzip(const std::string& data) {
  // EXPECT rather than ASSERT, because a function returning a string cannot use the fatal form.
  auto compressed = assetgen::Gzip(data);
  EXPECT_TRUE(compressed);
  return compressed ? *compressed : std::string();
}

// The large case takes seven rounds of the 16384-byte buffer, since six hold only 98304 of its
// 100000 bytes. The last case joins two complete members, whose contents must come out back to
// back.
TEST(BindataRead, GivesTheWholeContentOfOneOrMoreMembers) {
  const std::string big(100000, 'z');  // more than one output buffer
  struct Case {
    const char* name;
    std::string data;
    std::string content;
  } cases[] = {
      {"text", Gzip("hello\n"), "hello\n"},
      {"empty content", Gzip(""), ""},
      {"large content", Gzip(big), big},
      {"two members", Gzip("one ") + Gzip("two"), "one two"},
  };
  for (const auto& c : cases) {
    auto read = bindataRead(c.data, "data/x");
    ASSERT_TRUE(read) << c.name << ": " << read.error().Message();
    EXPECT_EQ(*read, c.content) << c.name;
  }
}

TEST(BindataRead, BrokenDataFailsWithThePathQuotedAndTheCause) {
  const std::string good = Gzip("some content that is long enough to cut in the middle\n");
  std::string bad_crc = good;
  // The trailer is eight bytes long: four of checksum, then four of length.
  bad_crc[bad_crc.size() - 8] ^= 0x01;  // first byte of the CRC-32 trailer
  std::string bad_method = good;
  // Byte 2 of a gzip header names the compression method; zlib knows only 8, deflate.
  bad_method[2] = 7;
  struct Case {
    const char* name;
    std::string data;
    std::string message;
  } cases[] = {
      {"no data", "", "read \"data/x\": EOF"},
      {"not gzip", "plain text, not gzip", "read \"data/x\": gzip: incorrect header check"},
      {"unknown method", bad_method, "read \"data/x\": gzip: unknown compression method"},
      {"header cut short", good.substr(0, 5), "read \"data/x\": unexpected EOF"},
      {"body cut short", good.substr(0, good.size() / 2), "read \"data/x\": unexpected EOF"},
      {"trailer cut short", good.substr(0, good.size() - 3), "read \"data/x\": unexpected EOF"},
      {"wrong checksum", bad_crc, "read \"data/x\": gzip: incorrect data check"},
      {"garbage after the member", good + "junk", "read \"data/x\": gzip: incorrect header check"},
  };
  // Whole messages are compared, so the zlib wording after "gzip: " is part of what is checked.
  for (const auto& c : cases) {
    auto read = bindataRead(c.data, "data/x");
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().Message(), c.message) << c.name;
  }
}

TEST(BindataRead, QuotesBackslashesAndQuotesOfThePath) {
  // Empty data fails before any decompression, which leaves the quoting of the name as the only
  // thing under test. The backslash and the quote each gain a backslash.
  auto read = bindataRead("", R"(a\b"c)");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), R"(read "a\\b\"c": EOF)");
}

}  // namespace
}  // namespace assets
