// The generator: fresh values on every run, the gzip form, the time text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "asset-gen/gzip.h"
#include "asset-gen/secrets.h"

namespace assetgen {
namespace {

using namespace std::chrono;

// Gathers both generators' files by name. A failure is reported here but cannot stop the calling
// test, so the empty map returned makes the caller's size check do that.
std::map<std::string, std::string> Generate() {
  std::map<std::string, std::string> files;
  auto keys = MakeKeys();
  auto certificates = MakeCertificates();
  EXPECT_TRUE(keys) << keys.error().Message();
  EXPECT_TRUE(certificates) << certificates.error().Message();
  if (!keys || !certificates) return files;
  for (const auto& file : *keys) files[file.name] = file.content;
  for (const auto& file : *certificates) files[file.name] = file.content;
  return files;
}

TEST(AssetGen, TwoRunsGiveDifferentKeysAndCertificates) {
  const auto first = Generate();
  const auto second = Generate();
  // Four files come from MakeKeys and seven from MakeCertificates. A name used twice would
  // collapse in the map and lower the count.
  ASSERT_EQ(first.size(), 11u);
  ASSERT_EQ(second.size(), 11u);
  for (const auto& [name, content] : first) {
    ASSERT_TRUE(second.contains(name)) << name;
    if (name == "data/sec/certificates_expires") {
      EXPECT_EQ(content, second.at(name));  // a fixed date
    } else {
      EXPECT_NE(content, second.at(name)) << name;
    }
  }
}

TEST(AssetGen, WritesEveryFileBelowTheFolder) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "asset-gen-write";
  // Files left by an interrupted run would otherwise let the checks below pass without anything
  // being written.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WriteSecrets(dir));
  for (const char* name : {"data/key", "data/key.pub", "data/ckey", "data/pk.wat", "data/sec/certificates_expires",
                           "data/sec/zarvocloud.crl", "data/sec/zarvocloud.crt", "data/sec/zarvocloud.key",
                           "data/sec/zarvod.crt", "data/sec/zarvod.csr", "data/sec/zarvod.key"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "data/pk.wat"), 512u);
  std::filesystem::remove_all(dir);
}

TEST(AssetGen, SshLineNeedsAnRsaKey) {
  // Text without a PEM block yields no key at all, so this covers the parse failure, not a key of
  // another type.
  auto line = SshPublicKeyLine("not a key", "comment");
  EXPECT_FALSE(line);
}

TEST(AssetGen, TimeIsWrittenAtPlusTwoHours) {
  EXPECT_EQ(Rfc3339PlusTwo(sys_days(2123y / 9 / 7) + 9h + 5min + 18s), "2123-09-07T11:05:18+02:00");
  // The shift crosses midnight and with it the day, month and year, which fails if the offset is
  // added to the hour alone.
  EXPECT_EQ(Rfc3339PlusTwo(sys_days(2023y / 12 / 31) + 23h + 30min), "2024-01-01T01:30:00+02:00");
}

TEST(AssetGen, GzipHasNoNameAndTimeZeroAndRoundTrips) {
  const std::string content = "content of an asset\n";
  auto compressed = Gzip(content);
  ASSERT_TRUE(compressed);
  // A gzip member has a 10-byte header and an 8-byte trailer, so anything shorter is malformed,
  // and the header bytes read below exist.
  ASSERT_GE(compressed->size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x8b);
  EXPECT_EQ((*compressed)[2], 8);          // deflate
  EXPECT_EQ((*compressed)[3], 0);          // no flags: no file name, no comment, no extra field
  EXPECT_EQ(compressed->substr(4, 4), std::string(4, '\0'));  // time stamp 0
  // A second call must give the same bytes, which a time stamp in the header could break.
  EXPECT_EQ(*Gzip(content), *compressed);

  // The 16 spare bytes leave room for surplus output, so wrong extra content would show in the
  // comparison.
  std::string out(content.size() + 16, '\0');
  uLongf out_size = out.size();
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper only, not a zlib one.
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(compressed->data());
  stream.avail_in = static_cast<uInt>(compressed->size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out_size);
  // The end of the stream is reported only after the trailer's checksum and length have matched
  // the output.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(out, content);
}

}  // namespace
}  // namespace assetgen
