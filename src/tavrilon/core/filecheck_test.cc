/*
 * Checks which manifest entries and build lists are refused, and with what message. Entry() builds
 * a file entry that is valid apart from what a case changes, and tables of such entries run
 * through CheckFileRepr or CheckBuildFiles. Refusals are tested twice: by cause, with Is(), and by
 * text, so the order in which the rules are applied matters wherever an input breaks more than
 * one.
 */
#include "tavrilon/core/filecheck.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace tavrilon::core {
namespace {

const std::string kSha(64, 'a');

// Takes path and name first, unlike FileRepr, so that a case states only what it is about; hash
// and size default to acceptable values.
FileRepr Entry(std::string path, std::string name, std::string sha = kSha, std::int64_t size = 1) {
  return FileRepr{std::move(sha), size, std::move(path), std::move(name)};
}

// Many of these come close to a refusal. In a.nul the device name is only the extension, COM10 has
// one digit too many, and console and nul_ merely begin like device names. The dots of a..b are
// inside the name, and a lone separator or a "." component adds no folder. Sizes 0 and
// kMaxFileSize are both accepted, as the ends of the range.
TEST(CheckFileReprTest, EntriesOfOrdinaryBuildsPass) {
  for (const FileRepr& f : {Entry("", "Kestrune.exe"), Entry("\\shellext", "zarvoext.dll"),
                            Entry("shellext", "zarvoext.dll"), Entry("/a/b", "c"), Entry("\\a\\.\\b", "c.d"),
                            Entry("\\", "x"), Entry("\\lib", "f\xC3\xBCr.txt"), Entry("", "a..b"),
                            Entry("", "empty", std::string(64, '0'), 0), Entry("", "largest", kSha, kMaxFileSize),
                            Entry("\\console", "cone.d"), Entry("", "a.nul"), Entry("", "nul_"), Entry("", "COM10"),
                            Entry("\\lpt", "comx.txt"), Entry("", ".hidden"), Entry("\\.\\a", "b")}) {
    EXPECT_TRUE(CheckFileRepr(f)) << f.path << " " << f.file_name;
  }
}

// An entry and the reason it is refused for.
struct RefusedCase {
  FileRepr file;
  // Only the reason itself; the quoted entry before it and the cause after it are left to
  // ExpectRefused.
  std::string reason;
};

// An ASSERT leaves only this function, so the first entry that is wrongly accepted ends the table,
// and the cases after it are not run.
void ExpectRefused(std::span<const RefusedCase> cases) {
  for (const RefusedCase& c : cases) {
    auto checked = CheckFileRepr(c.file);
    ASSERT_FALSE(checked) << c.file.path << " | " << c.file.file_name << ": " << c.reason;
    EXPECT_TRUE(checked.error().Is(ErrInvalidFileRepr())) << c.reason;
    // The separators on both sides make the reason match from its start to its end, so a longer or
    // shorter reason text does not pass.
    EXPECT_NE(checked.error().Message().find(": " + c.reason + ": invalid file entry"), std::string::npos)
        << checked.error().Message();
  }
}

TEST(CheckFileReprTest, EntriesThatCouldLeaveTheBuildRootAreRefused) {
  const RefusedCase cases[] = {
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
  ExpectRefused(cases);
}

TEST(CheckFileReprTest, SizeAboveTheLimitIsRefused) {
  // The first case is one byte over the limit, 4294967297; the second is the largest value the
  // type can hold.
  const RefusedCase cases[] = {
      {Entry("", "x", kSha, kMaxFileSize + 1), "Size above 4 GiB"},
      {Entry("", "x", kSha, std::numeric_limits<std::int64_t>::max()), "Size above 4 GiB"},
  };
  ExpectRefused(cases);
}

// Windows opens a device for these names, or drops the dot or blank at the
// end, so the file written would not be the one the manifest names.
TEST(CheckFileReprTest, NamesWindowsWouldNotKeepAreRefused) {
  // A blank before the extension does not hide a device name, as in "prn .log", and the bytes C2
  // B9 are a superscript 1 in UTF-8. "\CONIN$ " is both a device name and ends in a blank; the
  // device name is the reason given. "..." is neither "." nor "..", so it gets as far as the rule
  // on trailing dots.
  const RefusedCase cases[] = {
      {Entry("", "CON"), "device name in FileName"},
      {Entry("", "nul"), "device name in FileName"},
      {Entry("", "nul.txt"), "device name in FileName"},
      {Entry("", "Aux.tar.gz"), "device name in FileName"},
      {Entry("", "prn .log"), "device name in FileName"},
      {Entry("", "com1"), "device name in FileName"},
      {Entry("", "COM9.dll"), "device name in FileName"},
      {Entry("", "lpt5"), "device name in FileName"},
      {Entry("", "LPT\xC2\xB9.txt"), "device name in FileName"},
      {Entry("", "CONIN$"), "device name in FileName"},
      {Entry("", "conout$.log"), "device name in FileName"},
      {Entry("", "Clock$"), "device name in FileName"},
      {Entry("\\CONIN$ ", "x"), "device name in Path"},
      {Entry("a\\clock$.d", "x"), "device name in Path"},
      {Entry("\\Nul", "x"), "device name in Path"},
      {Entry("a/com3.d/b", "x"), "device name in Path"},
      {Entry("", "x."), "dot or blank at the end in FileName"},
      {Entry("", "x "), "dot or blank at the end in FileName"},
      {Entry("", "..."), "dot or blank at the end in FileName"},
      {Entry("\\sub.", "x"), "dot or blank at the end in Path"},
      {Entry("sub \\b", "x"), "dot or blank at the end in Path"},
  };
  ExpectRefused(cases);
}

// Compares the full message, which fixes the order of entry, reason and cause. Quote doubles each
// backslash and the C++ literal doubles it again, so the one backslash before the dots is written
// as four here.
TEST(CheckFileReprTest, MessageQuotesTheEntry) {
  auto checked = CheckFileRepr(Entry("\\..\\x", "a\"b"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(),
            "Path \"\\\\..\\\\x\" FileName \"a\\\"b\": \"..\" component in Path: invalid file entry");
}

// A name from the server cannot add a line to the log that shows the error.
TEST(CheckFileReprTest, ControlCharactersOfTheEntryShowEscaped) {
  // Path and FileName both hold control characters. The Path is named in the reason because it is
  // checked first, yet both texts appear escaped.
  auto checked = CheckFileRepr(Entry("a\r\nb", "x\n2026/01/01 00:00:00 forged line"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(),
            "Path \"a\\r\\nb\" FileName \"x\\n2026/01/01 00:00:00 forged line\": control character in Path: "
            "invalid file entry");
}

TEST(CheckFilesTest, FirstRefusedEntryDecidesAndAbsentListPasses) {
  EXPECT_TRUE(CheckFiles(std::nullopt));
  EXPECT_TRUE(CheckFiles(std::vector<FileRepr>{}));
  // The last entry would be refused too, so finding the name "first" in the message shows that
  // checking stopped at the second one.
  auto checked = CheckFiles(std::vector<FileRepr>{Entry("", "ok"), Entry("..", "first"), Entry("", "..")});
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().Message().find("\"first\""), std::string::npos) << checked.error().Message();
}

const std::string kApp = "Kestrune.exe";

TEST(CheckBuildFilesTest, BuildWithTheApplicationInItsRootPasses) {
  // Places are compared by whole components. A folder d does not clash with the file d.txt or the
  // folder de, and e in the root is not \d\e. The same name may occur in several folders. The
  // application is also found as kestrune.EXE with the path "\", which still means the root.
  for (const FileList& files :
       {FileList{{Entry("", kApp)}}, FileList{{Entry("\\shellext", "ext.dll"), Entry("\\", "kestrune.EXE")}},
        FileList{{Entry("", kApp), Entry("\\a", "x"), Entry("\\b", "x"), Entry("\\a", "x.y")}},
        FileList{{Entry("", kApp), Entry("\\d", "e"), Entry("", "d.txt"), Entry("\\de", "f"), Entry("", "e")}}}) {
    auto checked = CheckBuildFiles(files, kApp);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // passing result.
    EXPECT_TRUE(checked) << checked.error().Message();
  }
}

TEST(CheckBuildFilesTest, EmptyDuplicatedOrApplicationlessBuildsAreRefused) {
  struct Case {
    const char* name;
    FileList files;
    // Searched for as a part of the message, so some cases give only the fragment that matters to
    // them.
    std::string message;
  };
  // The repeated entry has a different hash and is still a duplicate, since only the place counts.
  // Clashes between a file and a folder are listed in both orders, because each order is caught by
  // a different lookup and has its own wording. For "/A/b" and "c" the folders are a and a\b, so a
  // later file a in the root clashes with the upper one. An application in \bin does not count as
  // present.
  const Case cases[] = {
      {"absent list", std::nullopt, "no files: invalid build"},
      {"empty list", FileList{std::vector<FileRepr>{}}, "no files: invalid build"},
      {"same entry twice", FileList{{Entry("", kApp), Entry("\\a", "x"), Entry("\\a", "x", std::string(64, 'b'))}},
       "Path \"\\\\a\" FileName \"x\": same file as Path \"\\\\a\" FileName \"x\": invalid build"},
      {"letter case", FileList{{Entry("\\Lib", "A.dll"), Entry("\\lib", "a.DLL"), Entry("", kApp)}},
       "Path \"\\\\lib\" FileName \"a.DLL\": same file as Path \"\\\\Lib\" FileName \"A.dll\": invalid build"},
      {"letter case beyond ASCII", FileList{{Entry("", kApp), Entry("", "\xC3\xA9"), Entry("", "\xC3\x89")}},
       "same file as Path \"\" FileName \"\xC3\xA9\": invalid build"},
      {"separators and dots", FileList{{Entry("\\a\\b", "x"), Entry("a/./b/", "x"), Entry("", kApp)}},
       "Path \"a/./b/\" FileName \"x\": same file as"},
      {"application twice", FileList{{Entry("", kApp), Entry(".", "KESTRUNE.exe")}}, "same file as Path \"\" FileName"},
      {"no application", FileList{{Entry("", "zarvod.exe")}}, "no \"Kestrune.exe\" in the root: invalid build"},
      {"application in a folder", FileList{{Entry("\\bin", kApp)}}, "no \"Kestrune.exe\" in the root: invalid build"},
      {"a file, then a file in a folder of its name",
       FileList{{Entry("", kApp), Entry("", "d"), Entry("\\d", "e.txt")}},
       "Path \"\\\\d\" FileName \"e.txt\": in a folder that is the file Path \"\" FileName \"d\": invalid build"},
      {"a file in a folder, then a file of the folder's name",
       FileList{{Entry("", kApp), Entry("d", "e.txt"), Entry("", "d")}},
       "Path \"\" FileName \"d\": a folder of Path \"d\" FileName \"e.txt\": invalid build"},
      {"a folder two levels up, another letter case",
       FileList{{Entry("/A/b", "c"), Entry("", kApp), Entry("\\.", "a")}},
       "Path \"\\\\.\" FileName \"a\": a folder of Path \"/A/b\" FileName \"c\": invalid build"},
      {"a folder in another letter case beyond ASCII",
       FileList{{Entry("", kApp), Entry("\xC3\xA9", "x"), Entry("", "\xC3\x89")}},
       "FileName \"\xC3\x89\": a folder of"},
      {"the application as a folder", FileList{{Entry("", kApp), Entry("kestrune.exe", "x")}},
       "in a folder that is the file Path \"\" FileName \"Kestrune.exe\": invalid build"},
  };
  for (const Case& c : cases) {
    auto checked = CheckBuildFiles(c.files, kApp);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().Is(ErrInvalidBuild())) << c.name;
    EXPECT_NE(checked.error().Message().find(c.message), std::string::npos) << c.name << ": " << checked.error().Message();
  }
}

// The list also repeats an entry and lacks the application, so the cause shows that entries are
// checked before the rules for the whole list.
TEST(CheckBuildFilesTest, RefusedEntryComesBeforeTheListRules) {
  auto checked = CheckBuildFiles(FileList{{Entry("", "nul"), Entry("", "nul")}}, kApp);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().Is(ErrInvalidFileRepr())) << checked.error().Message();
}

}  // namespace
}  // namespace tavrilon::core
