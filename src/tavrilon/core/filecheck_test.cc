#include "tavrilon/core/filecheck.h"

#include <string>

#include <gtest/gtest.h>

namespace tavrilon::core {
namespace {

const std::string kSha(64, 'a');

FileRepr Entry(std::string path, std::string name, std::string sha = kSha, std::int64_t size = 1) {
  return FileRepr{std::move(sha), size, std::move(path), std::move(name)};
}

TEST(CheckFileReprTest, EntriesOfOrdinaryBuildsPass) {
  for (const FileRepr& f : {Entry("", "Kestrune.exe"), Entry("\\shellext", "zarvoext.dll"),
                            Entry("shellext", "zarvoext.dll"), Entry("/a/b", "c"), Entry("\\a\\.\\b", "c.d"),
                            Entry("\\", "x"), Entry("\\lib", "f\xC3\xBCr.txt"), Entry("", "a..b"),
                            Entry("", "empty", std::string(64, '0'), 0)}) {
    EXPECT_TRUE(CheckFileRepr(f)) << f.Path << " " << f.FileName;
  }
}

TEST(CheckFileReprTest, EntriesThatCouldLeaveTheBuildRootAreRefused) {
  struct Case {
    FileRepr file;
    std::string reason;
  };
  const Case cases[] = {
      {Entry("\\..", "x"), "\"..\" component in Path"},
      {Entry("a\\..\\..", "x"), "\"..\" component in Path"},
      {Entry("../etc", "x"), "\"..\" component in Path"},
      {Entry("C:\\Windows", "x"), "':' (drive or stream) in Path"},
      {Entry("", "x:stream"), "':' (drive or stream) in FileName"},
      {Entry("\\\\server\\share", "x"), "share prefix in Path"},
      {Entry("//server/share", "x"), "share prefix in Path"},
      {Entry("\\\\?\\C", "x"), "character '?' in Path"},
      {Entry("", ".."), "FileName is not a file name"},
      {Entry("", "."), "FileName is not a file name"},
      {Entry("sub", ""), "empty FileName"},
      {Entry("", "..\\x"), "separator in FileName"},
      {Entry("", "a/b"), "separator in FileName"},
      {Entry(std::string("a\0b", 3), "x"), "control character in Path"},
      {Entry("", std::string("x\0", 2)), "control character in FileName"},
      {Entry("", "line\nbreak"), "control character in FileName"},
      {Entry("", "what?"), "character '?' in FileName"},
      {Entry("a*", "x"), "character '*' in Path"},
      {Entry("", "\xff\xfe"), "not UTF-8 in FileName"},
      {Entry("", "x", std::string(64, 'A')), "Sha256 is not lower-case hexadecimal"},
      {Entry("", "x", "..\\..\\" + std::string(58, 'a')), "Sha256 is not lower-case hexadecimal"},
      {Entry("", "x", std::string(63, 'a')), "Sha256 is not 64 hexadecimal digits"},
      {Entry("", "x", ""), "Sha256 is not 64 hexadecimal digits"},
      {Entry("", "x", kSha, -1), "negative Size"},
  };
  for (const Case& c : cases) {
    auto checked = CheckFileRepr(c.file);
    ASSERT_FALSE(checked) << c.reason;
    EXPECT_TRUE(checked.error().Is(ErrInvalidFileRepr())) << c.reason;
    EXPECT_NE(checked.error().Message().find(": " + c.reason + ": invalid file entry"), std::string::npos)
        << checked.error().Message();
  }
}

TEST(CheckFileReprTest, MessageQuotesTheEntry) {
  auto checked = CheckFileRepr(Entry("\\..\\x", "a\"b"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(),
            "Path \"\\\\..\\\\x\" FileName \"a\\\"b\": \"..\" component in Path: invalid file entry");
}

TEST(CheckFilesTest, FirstRefusedEntryDecidesAndAbsentListPasses) {
  EXPECT_TRUE(CheckFiles(std::nullopt));
  EXPECT_TRUE(CheckFiles(std::vector<FileRepr>{}));
  auto checked = CheckFiles(std::vector<FileRepr>{Entry("", "ok"), Entry("..", "first"), Entry("", "..")});
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().Message().find("\"first\""), std::string::npos) << checked.error().Message();
}

}  // namespace
}  // namespace tavrilon::core
