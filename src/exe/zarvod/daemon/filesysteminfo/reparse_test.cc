#include "exe/zarvod/daemon/filesysteminfo/reparse.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"

namespace filesysteminfo {
namespace {

void PutLE(std::vector<std::byte>& b, std::size_t at, std::uint32_t v, int bytes) {
  if (b.size() < at + static_cast<std::size_t>(bytes)) b.resize(at + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
}

// A REPARSE_DATA_BUFFER with the substitute name first and the print name
// after it in the path buffer, as the system writes them.
std::vector<std::byte> Buffer(std::uint32_t tag, const std::u16string& substitute, const std::u16string& print) {
  const bool symlink = tag == platform::fs::kReparseTagSymlink;
  const std::size_t path_buffer = symlink ? 20 : 16;
  std::vector<std::byte> b;
  PutLE(b, 0, tag, 4);
  PutLE(b, 8, 0, 2);
  PutLE(b, 10, static_cast<std::uint32_t>(substitute.size() * 2), 2);
  PutLE(b, 12, static_cast<std::uint32_t>(substitute.size() * 2 + 2), 2);
  PutLE(b, 14, static_cast<std::uint32_t>(print.size() * 2), 2);
  if (symlink) PutLE(b, 16, 0, 4);  // flags: absolute
  std::size_t at = path_buffer;
  for (char16_t c : substitute) PutLE(b, (at += 2) - 2, c, 2);
  PutLE(b, (at += 2) - 2, 0, 2);
  for (char16_t c : print) PutLE(b, (at += 2) - 2, c, 2);
  PutLE(b, 4, static_cast<std::uint32_t>(b.size() - 8), 2);
  return b;
}

TEST(ParseReparseDataTest, JunctionAndSymlinkGiveTheirPrintName) {
  auto junction = ParseReparseData(Buffer(platform::fs::kReparseTagMountPoint, u"\\??\\C:\\target", u"C:\\target"));
  ASSERT_TRUE(junction.has_value());
  EXPECT_TRUE(junction->is_link);
  EXPECT_EQ(junction->target, "C:\\target");

  // The symlink layout has a flags word before its path buffer: read with
  // the junction layout, the name would be shifted by two characters.
  auto symlink = ParseReparseData(Buffer(platform::fs::kReparseTagSymlink, u"\\??\\D:\\caf\u00e9", u"D:\\caf\u00e9"));
  ASSERT_TRUE(symlink.has_value());
  EXPECT_TRUE(symlink->is_link);
  EXPECT_EQ(symlink->target, "D:\\caf\xC3\xA9");
}

TEST(ParseReparseDataTest, OtherTagsAreNotLinks) {
  auto other = ParseReparseData(Buffer(0x80000017 /* WOF */, u"x", u"y"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->is_link);
  EXPECT_EQ(other->target, "");
}

TEST(ParseReparseDataTest, PrintNameStopsAtNulAndDecodesSurrogatePairs) {
  auto b = Buffer(platform::fs::kReparseTagMountPoint, u"s", u"C:\\\U0001F600x");
  auto parsed = ParseReparseData(b);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->target, "C:\\\xF0\x9F\x98\x80x");

  auto with_nul = Buffer(platform::fs::kReparseTagMountPoint, u"s", std::u16string(u"C:\\a\0b", 6));
  EXPECT_EQ(ParseReparseData(with_nul)->target, "C:\\a");
}

TEST(ParseReparseDataTest, PrintNameOutsideTheBufferFails) {
  auto b = Buffer(platform::fs::kReparseTagMountPoint, u"s", u"C:\\t");
  PutLE(b, 12, 16380, 2);
  auto parsed = ParseReparseData(b);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().Message(), "invalid reparse data");
}

}  // namespace
}  // namespace filesysteminfo
