// Snapshot device paths, GUID texts and HRESULT texts of the simulated
// Volume Shadow Copy service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"
#include "vss/vss_internal.h"

namespace platform::sim::vss {
namespace {

using testutil::CodeOf;
namespace stdfs = std::filesystem;

// Accepted paths may use either separator, either case and "?" or "." in third place. Refused ones
// break a single rule each, so that a failure points at the check in SplitDevicePath that changed.
TEST(VssDevicePath, SplitsOnlyAShadowCopyDeviceWithANumber) {
  struct Case {
    std::string path;
    int number;  // 0: not a device path
    std::string rest;
  };
  // Among the refused, "Copy" has no digits, "Copy03" starts with a zero, "Copy3x" has a letter
  // where a separator or the end must come, and the eleven-digit number is over the limit of nine.
  // "HarddiskVolume3" and "C:\Users" are already shorter than the prefix.
  const Case cases[] = {
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12\\Users\\u\\mail.pst", 12, "\\Users\\u\\mail.pst"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12/Users/u", 12, "/Users/u"},
      {"\\\\.\\globalroot\\device\\harddiskvolumeshadowcopy3", 3, ""},
      {"//?/GLOBALROOT/Device/HarddiskVolumeShadowCopy7/", 7, "/"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0, ""},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy03\\x", 0, ""},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3x", 0, ""},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\x", 0, ""},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy99999999999\\x", 0, ""},
      {"C:\\Users", 0, ""},
  };
  for (const auto& c : cases) {
    auto split = SplitDevicePath(c.path);
    if (c.number == 0) {
      EXPECT_FALSE(split) << c.path;
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines dereference the result.
    ASSERT_TRUE(split) << c.path;
    EXPECT_EQ(split->number, c.number) << c.path;
    EXPECT_EQ(split->rest, c.rest) << c.path;
  }
}

TEST(VssDevicePath, MapsToTheSnapshotCopyAndBack) {
  testing_support::ScratchMachine machine;
  const stdfs::path copy = machine.Root() / "snapshots" / "4";
  // Only the folder tree is made, with no record beside it: mapping a path needs the tree alone.
  stdfs::create_directories(copy / "Users" / "Alice");
  const std::string device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy4";

  // Parts that exist take their spelling on disk, so "users\ALICE" becomes "Users/Alice";
  // "new.txt" does not exist and keeps the spelling it was given.
  EXPECT_EQ(machine::ToHost(machine.Root(), device + "\\users\\ALICE\\new.txt").value(),
            copy / "Users" / "Alice" / "new.txt");
  EXPECT_EQ(machine::ToHost(machine.Root(), device + "/Users/Alice").value(), copy / "Users" / "Alice");
  EXPECT_EQ(machine::FromHost(machine.Root(), copy / "Users" / "Alice").value(), device + "\\Users\\Alice");
  // From snapshots/4, two steps up would be the machine's root and drives/C the live drive. The
  // path is refused as an invalid name, not resolved out of the snapshot.
  EXPECT_EQ(CodeOf(machine::ToHost(machine.Root(), device + "\\..\\..\\drives\\C")), kErrorInvalidName);
  EXPECT_EQ(CodeOf(machine::ToHost(machine.Root(), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5\\x")),
            kErrorPathNotFound);
  EXPECT_EQ(CodeOf(machine::ToHost(machine.Root(), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x")),
            kErrorPathNotFound);

  auto info = fs::Stat(device + "\\Users\\Alice");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsDir());
}

TEST(VssText, GuidsReadBackAndHResultsHaveSystemTexts) {
  const GUID id = platform::vss::kSoftwareProvider;
  const std::string text = platform::vss::GuidToString(id);
  EXPECT_EQ(text, "{B5946137-7B9F-4925-AF80-51ABD60B20D5}");
  EXPECT_EQ(platform::vss::GuidFromString(text), id);
  // Reading accepts lower case although writing gives upper case. The two refused texts below lack
  // one digit of the last group and the braces.
  EXPECT_EQ(platform::vss::GuidFromString("{b5946137-7b9f-4925-af80-51abd60b20d5}"), id);
  EXPECT_FALSE(platform::vss::GuidFromString("{B5946137-7B9F-4925-AF80-51ABD60B20D}"));
  EXPECT_FALSE(platform::vss::GuidFromString("B5946137-7B9F-4925-AF80-51ABD60B20D5"));
  EXPECT_NE(NewGuid(), NewGuid());

  EXPECT_EQ(platform::vss::HResultMessage(platform::vss::kVSS_E_OBJECT_NOT_FOUND),
            "The specified object was not found.");
  EXPECT_EQ(platform::vss::HResultMessage(platform::vss::kE_INVALIDARG), "The parameter is incorrect.");
  EXPECT_EQ(platform::vss::HResultMessage(static_cast<HRESULT>(0x80049999)), "Unknown HRESULT 0x80049999");
  auto error = platform::vss::HResultError(platform::vss::kVSS_E_BAD_STATE);
  EXPECT_EQ(error.Code(), 0x80042301u);

  // 0xD83D 0xDE00 is a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, four bytes in
  // UTF-8. The 0xD800 after it has no partner and becomes U+FFFD, the bytes EF BF BD.
  const char16_t text16[] = {u'a', 0xD83D, 0xDE00, 0xD800, u'b', 0};
  // The literal is split before "b" because a hex escape would otherwise take the b as one more
  // digit.
  EXPECT_EQ(wintext::FromUtf16(text16), "a\xF0\x9F\x98\x80\xEF\xBF\xBD" "b");
  EXPECT_EQ(wintext::FromUtf16(nullptr), "");
}

}  // namespace
}  // namespace platform::sim::vss
