// Shortcut files: what the writer writes, the reader reads back; files that
// are cut short or whose lengths and offsets lie are errors, never reads past
// their end.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "machine/sim_test_util.h"
#include "platform/shelllink.h"
#include "platform/win32_error.h"
#include "simcontrol/shelllink.h"
#include "testing/scratch_machine.h"

namespace platform::shelllink {
namespace {

using sim::testutil::CodeOf;
using sim::testutil::TextOf;

constexpr const char* kLnk = "C:\\Users\\alice\\Desktop\\App.lnk";

// Little-endian patches of a valid file. The writer lays it out as: header
// (0x4C bytes), LinkInfo at 0x4C (its header 0x24 bytes, the volume id at
// 0x24 of the block), the strings, the terminal block.
void SetU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Overwrites in place without a bounds check: at + 4 must not exceed the size of the string.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void SetU16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
// Holds for files from the writer, which puts no item-id list between the header and the LinkInfo.
constexpr std::size_t kInfo = 0x4C;

// Goes from the highest byte down, so each shift makes room for the next lower one. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended into the value.
std::uint32_t U32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// GoogleTest builds a new fixture for each test, so each starts with its own machine_ and sees no
// shortcut left by another test.
class ShellLinkTest : public ::testing::Test {
 protected:
  // The bytes of a shortcut with every string set.
  static std::string FullShortcut() {
    auto bytes = EncodeShortcut({.target = "C:\\Program Files\\Zarvo\\Zarvo.exe",
                                 .arguments = "--tray",
                                 .working_directory = "C:\\Program Files\\Zarvo",
                                 .icon_location = "C:\\Program Files\\Zarvo\\app.ico",
                                 .icon_index = 2,
                                 .description = "Zarvo Cloud"});
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a string. After a failure the caller goes on with an empty string.
    EXPECT_TRUE(bytes) << TextOf(bytes);
    return bytes.value_or("");
  }

  testing_support::ScratchMachine machine_{{.users = {"alice"}}};
};

TEST_F(ShellLinkTest, ReaderReadsWhatTheWriterWrote) {
  // Between them the specs cover both target forms of the writer, a share with and without a rest,
  // a negative icon index and strings left empty. The non-ASCII target comes back whole only
  // through the Unicode offsets, since its one-byte copy holds '?' for those characters. The last
  // character of its description needs a surrogate pair.
  const ShortcutSpec specs[] = {
      {.target = "C:\\Program Files\\Zarvo\\Zarvo.exe",
       .arguments = "--tray \"two words\"",
       .working_directory = "C:\\Program Files\\Zarvo",
       .icon_location = "C:\\Program Files\\Zarvo\\app.ico",
       .icon_index = -3,
       .description = "Zarvo Cloud"},
      {.target = "C:\\Programme\\Zärvö ☁\\Zarvo.exe", .description = "Ünïcode 𝄞"},
      {.target = "\\\\server\\share\\apps\\Zarvo.exe", .arguments = "-x"},
      {.target = "\\\\server\\share"},
      {.target = "D:\\x.exe"},
  };
  for (const ShortcutSpec& spec : specs) {
    SCOPED_TRACE(spec.target);
    auto written = WriteShortcut(kLnk, spec);
    ASSERT_TRUE(written) << TextOf(written);
    auto link = Load(kLnk);
    ASSERT_TRUE(link) << TextOf(link);
    EXPECT_EQ(link->target, spec.target);
    EXPECT_EQ(link->arguments, spec.arguments);
    EXPECT_EQ(link->working_directory, spec.working_directory);
    EXPECT_EQ(link->icon_location, spec.icon_location);
    EXPECT_EQ(link->icon_index, spec.icon_index);
    EXPECT_EQ(link->description, spec.description);
    // The writer leaves the relative path's flag clear, so the reader must leave the field empty.
    EXPECT_EQ(link->relative_path, "");
  }
}

TEST_F(ShellLinkTest, BytesReadByTheCallerLoadAsTheFileDoes) {
  const std::string bytes = FullShortcut();
  auto link = LoadFromBytes(bytes);
  ASSERT_TRUE(link) << TextOf(link);
  EXPECT_EQ(link->target, "C:\\Program Files\\Zarvo\\Zarvo.exe");
  EXPECT_EQ(link->arguments, "--tray");

  // Only the header is left. Its flags still announce a LinkInfo, but no bytes remain for the size
  // field at 0x4C.
  auto cut = LoadFromBytes(bytes.substr(0, 0x4C));
  EXPECT_EQ(CodeOf(cut), kErrorInvalidData);
  // There is no "load" prefix here, because LoadFromBytes passes on an empty path.
  EXPECT_EQ(TextOf(cut), "The data is invalid. (the LinkInfo is cut short)");
}

// A shortcut as older shells wrote it: an item-id list before the link
// information, which has no Unicode offsets, a base path and a suffix in the
// code page, and one-byte strings.
TEST_F(ShellLinkTest, OneByteShortcutWithAnItemListIsRead) {
  std::string bytes(0x4C, '\0');
  SetU32(bytes, 0, 0x4C);
  const unsigned char clsid[] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  bytes.replace(4, 16, reinterpret_cast<const char*>(clsid), 16);
  // The Unicode flag 0x80 stays clear, so the string data is read as one byte per character.
  SetU32(bytes, 0x14, 0x1 | 0x2 | 0x20);  // item ids, link information, arguments
  SetU32(bytes, 0x38, 7);
  // The list size 8 covers an item of 6 bytes, its own size field included, and the 2-byte
  // terminal id. With the size field itself the reader moves on by 10 bytes to the LinkInfo. The
  // explicit length is needed because the literal contains NULs.
  bytes += std::string("\x08\x00\x06\x00\xAA\xBB\xCC\xDD\x00\x00", 10);  // one item and the terminal id

  // A header size of 0x1C is below 0x24, so the reader looks for no Unicode offsets and takes the
  // one-byte strings.
  std::string info(0x1C, '\0');
  SetU32(info, 4, 0x1C);
  SetU32(info, 8, 1);
  SetU32(info, 12, static_cast<std::uint32_t>(info.size()));
  // The volume id: size 0x11, drive type 3, serial number 0, label offset 0x10 and an empty label,
  // 17 bytes in all.
  info += std::string("\x11\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00", 17);
  SetU32(info, 16, static_cast<std::uint32_t>(info.size()));
  // The base path ends without a backslash, so the reader has to put one between it and the
  // suffix. The byte 0xE9 must come back as é.
  info += std::string("C:\\Caf\xE9\0", 8);
  SetU32(info, 24, static_cast<std::uint32_t>(info.size()));
  info += std::string("app.exe\0", 8);
  SetU32(info, 0, static_cast<std::uint32_t>(info.size()));
  bytes += info;
  // The count 3 is followed by exactly three characters. String data carries no NUL, unlike the
  // strings inside the LinkInfo.
  bytes += std::string("\x03\x00-x\xE9", 5);
  bytes += std::string(4, '\0');

  machine_.WriteFile(kLnk, bytes);
  auto link = Load(kLnk);
  ASSERT_TRUE(link) << TextOf(link);
  EXPECT_EQ(link->target, "C:\\Café\\app.exe");
  EXPECT_EQ(link->arguments, "-xé");
  EXPECT_EQ(link->icon_index, 7);
  EXPECT_EQ(link->description, "");
}

TEST_F(ShellLinkTest, WriterRefusesTargetsThatAreNoFullPath) {
  // In order: an empty target, a bare name, a path relative to a drive, a server without a share,
  // an empty share name and an empty server name.
  for (const char* target : {"", "Zarvo.exe", "C:Zarvo.exe", "\\\\server", "\\\\server\\", "\\\\\\share"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(TextOf(EncodeShortcut({.target = target})),
              std::string("shortcut target ") + target + " is not a full drive or share path");
  }
}

TEST_F(ShellLinkTest, MissingFileIsTheFileLayersError) {
  // Load hands on the error of the open, so a missing file and a missing folder keep their
  // different codes.
  EXPECT_EQ(CodeOf(Load("C:\\Users\\alice\\Desktop\\none.lnk")), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(Load("C:\\Users\\alice\\Nowhere\\none.lnk")), kErrorPathNotFound);
}

TEST_F(ShellLinkTest, LyingLengthsAndOffsetsAreInvalidData) {
  const std::string valid = FullShortcut();
  const std::uint32_t info_size = U32(valid, kInfo);
  // The string data begins right behind the LinkInfo. Its first two bytes are the count of the
  // description, the first field in the table that the writer set.
  const std::size_t strings = kInfo + info_size;
  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    // The expected text in the parentheses of the message; nullptr means that only the error code
    // is checked.
    const char* what;
  };
  const Case cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }, "0 bytes are too few for a shortcut header"},
      {"wrong header size", [](std::string& b) { SetU32(b, 0, 0x4D); }, "no shortcut header"},
      {"wrong class id", [](std::string& b) { b[8] ^= 1; }, "no shortcut header"},
      {"LinkInfo larger than the file", [](std::string& b) { SetU32(b, kInfo, 0x7FFFFFFF); },
       "the LinkInfo runs past the end of the file"},
      {"LinkInfo size below its header", [](std::string& b) { SetU32(b, kInfo, 4); }, "the LinkInfo is cut short"},
      {"LinkInfo header larger than the block", [&](std::string& b) { SetU32(b, kInfo + 4, info_size + 1); },
       nullptr},
      {"volume id outside the block", [](std::string& b) { SetU32(b, kInfo + 12, 0xFFFFFFF0); },
       "the volume id runs past the end of the LinkInfo"},
      {"volume id size larger than the block", [](std::string& b) { SetU32(b, kInfo + 0x24, 0x10000); },
       "the volume id runs past the end of the LinkInfo"},
      {"Unicode base path outside the block", [](std::string& b) { SetU32(b, kInfo + 0x1C, 0xFFFFFFFF); },
       "the local base path lies outside the LinkInfo"},
      {"Unicode base path in the header", [](std::string& b) { SetU32(b, kInfo + 0x1C, 4); },
       "the local base path lies outside the LinkInfo"},
      {"base path without its end",
       [&](std::string& b) {
         SetU32(b, kInfo + 0x1C, 0);  // the one-byte path
         SetU32(b, kInfo + 16, info_size - 1);
         b[kInfo + info_size - 1] = 'x';
       },
       nullptr},
      {"suffix outside the block", [](std::string& b) { SetU32(b, kInfo + 0x20, 0x7FFFFFFF); },
       "the common path suffix lies outside the LinkInfo"},
      {"network link outside the block",
       [](std::string& b) {
         // Flag 2 in place of 1 sends the reader to the network link, whose offset lies far beyond
         // the block. The message contains that offset, so the case checks only the code.
         SetU32(b, kInfo + 8, 2);
         SetU32(b, kInfo + 20, 0xFFFFFF00);
       },
       nullptr},
      {"string longer than the file", [&](std::string& b) { SetU16(b, strings, 0xFFFF); },
       "a string of 65535 characters runs past the end of the file"},
      {"IDList flag without a list",
       [&](std::string& b) {
         // Only the flag is added, so the reader takes the first two bytes of the LinkInfo for the
         // list size. Set to 0xFFFF, they claim more bytes than the file has.
         SetU32(b, 0x14, U32(b, 0x14) | 1);
         SetU16(b, kInfo, 0xFFFF);
       },
       "the LinkTargetIDList runs past the end of the file"},
      {"IDList item of size 1",
       [&](std::string& b) {
         // A list of 4 bytes is inserted whose first item claims size 1. That is less than the
         // item's own 2-byte size field.
         SetU32(b, 0x14, U32(b, 0x14) | 1);
         b.insert(kInfo, std::string("\x04\x00\x01\x00\x00\x00", 6));
       },
       "an item id of the LinkTargetIDList does not fit"},
      {"IDList without its terminal id",
       [&](std::string& b) {
         // The item's 4 bytes fill the list exactly, so the next size would have to be read at
         // offset 4, outside the list, where the bounded view gives nothing.
         SetU32(b, 0x14, U32(b, 0x14) | 1);
         b.insert(kInfo, std::string("\x04\x00\x04\x00\xAA\xBB", 6));
       },
       "the LinkTargetIDList has no terminal id"},
      {"larger than a shortcut can be", [](std::string& b) { b.resize(kMaxShortcutSize + 1, '\0'); },
       "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a fresh copy, so the damage of one does not carry over to the next.
    std::string bytes = valid;
    c.patch(bytes);
    machine_.WriteFile(kLnk, bytes);
    auto link = Load(kLnk);
    // If a damaged file is accepted after all, the target read from it is printed with the
    // failure.
    EXPECT_EQ(CodeOf(link), kErrorInvalidData) << (link ? link->target : "");
    if (c.what != nullptr) {
      EXPECT_EQ(TextOf(link), std::string("load ") + kLnk + ": The data is invalid. (" + c.what + ")");
    }
  }
}

TEST_F(ShellLinkTest, EveryCutBeforeTheExtraDataIsInvalidData) {
  const std::string valid = FullShortcut();
  // The loop ends before the last four bytes because the reader does not read the terminal block:
  // a file cut there still has all its strings and loads. Every shorter cut takes away something
  // that the flags announce.
  const std::size_t terminal = valid.size() - 4;
  for (std::size_t size = 0; size < terminal; ++size) {
    machine_.WriteFile(kLnk, valid.substr(0, size));
    // ASSERT stops at the first size that fails, so one fault does not repeat for the many sizes
    // after it.
    ASSERT_EQ(CodeOf(Load(kLnk)), kErrorInvalidData) << "cut to " << size << " bytes";
  }
}

// Random bytes changed in a valid file: the reader gives a result or an
// error, and a target it gives was read from inside the file.
TEST_F(ShellLinkTest, ScrambledFilesGiveAResultOrAnError) {
  const std::string valid = FullShortcut();
  // The fixed seed repeats the same sequence of random numbers on each run, so a failing round can
  // be reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> where(0, valid.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = valid;
    // One to four changes by round number. The same place may be drawn twice and a byte may get
    // its old value again, so some rounds change less and may load normally.
    for (int changes = 1 + round % 4; changes > 0; --changes) bytes[where(random)] = static_cast<char>(value(random));
    machine_.WriteFile(kLnk, bytes);
    auto link = Load(kLnk);
    if (link) {
      // A two-byte UTF-16 unit gives at most three bytes of UTF-8 and a one-byte character at most
      // two, so a much longer target would point to a read beyond the file.
      EXPECT_LE(link->target.size(), 3 * bytes.size());
    } else {
      // A rejected file must still carry an error code, not just a text.
      EXPECT_TRUE(link.error().Code().has_value()) << link.error().Message();
    }
  }
}

}  // namespace
}  // namespace platform::shelllink
