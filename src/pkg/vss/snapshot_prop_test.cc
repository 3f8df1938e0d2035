// Texts of the snapshot properties record and the snapshot path rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/vss/snapshot_prop.h"

namespace vss {
namespace {

// Checks the record's text helpers on hand-made input, without a snapshot or vssapi.dll.
// Conversion is tested on valid text and on broken surrogates, the path rule on a record that
// borrows a local string, and the formatter on a mostly zeroed record.
TEST(Utf16ToUtf8Test, JoinsPairsAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string in;
    std::string out;
  };
  // The pair D83D DE00 joins to U+1F600, which is F0 9F 98 80 in UTF-8. With two highs in a row
  // only the first is replaced, by EF BF BD; the second still joins with the low that follows.
  const std::vector<Case> cases = {
      {"empty", u"", ""},
      {"ascii", u"\\\\?\\GLOBALROOT", "\\\\?\\GLOBALROOT"},
      {"two- and three-byte", u"Caf\u00e9 \u6587", "Caf\xc3\xa9 \xe6\x96\x87"},
      {"pair", u"a\xD83D\xDE00z", "a\xf0\x9f\x98\x80z"},
      {"lone high at end", u"a\xD83D", "a\xef\xbf\xbd"},
      {"lone high then text", u"\xD83Dz", "\xef\xbf\xbdz"},
      {"lone low", u"\xDE00z", "\xef\xbf\xbdz"},
      {"two highs", u"\xD83D\xD83D\xDE00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in.c_str()), c.out) << c.name;
  EXPECT_EQ(Utf16ToUtf8(nullptr), "");
}

TEST(VolumePathTest, DeviceObjectFollowedByThePathBehindItsDrive) {
  std::u16string device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12";
  VSS_SNAPSHOT_PROP prop{};
  // The record only points into the string, so device must outlive each use of prop.
  prop.snapshot_device_object = device.data();
  const std::string dev = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12";
  EXPECT_EQ(VolumePath(&prop, "C:\\Users\\u\\mail.pst"), dev + "\\Users\\u\\mail.pst");
  // Slashes are kept as written, because only the first two characters are cut.
  EXPECT_EQ(VolumePath(&prop, "C:/Users/u/mail.pst"), dev + "/Users/u/mail.pst");
  EXPECT_EQ(VolumePath(&prop, "C:"), dev);
  EXPECT_EQ(VolumePath(nullptr, "C:\\x"), "Nil property cannot make a path");
}

TEST(FormatSnapshotPropTest, WritesEveryFieldByName) {
  VSS_SNAPSHOT_PROP prop{};
  // Ids print in decimal: 0x12AB is 4096 + 512 + 160 + 11 = 4779. Fields not set here stay zero,
  // and null texts show as <nil>.
  prop.snapshot_id = {0x12AB, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  prop.snapshots_count = 1;
  prop.status = platform::vss::VSS_SS_CREATED;
  EXPECT_EQ(FormatSnapshotProp(prop),
            "{SnapshotID:{Data1:4779 Data2:2 Data3:3 Data4:[4 5 6 7 8 9 10 11]} "
            "SnapshotSetID:{Data1:0 Data2:0 Data3:0 Data4:[0 0 0 0 0 0 0 0]} SnapshotsCount:1 "
            "SnapshotDeviceObject:<nil> OriginalVolumeName:<nil> OriginatingMachine:<nil> ServiceMachine:<nil> "
            "ExposedName:<nil> ExposedPath:<nil> ProviderId:{Data1:0 Data2:0 Data3:0 Data4:[0 0 0 0 0 0 0 0]} "
            "SnapshotAttributes:0 CreationTimestamp:0 Status:12}");
}

}  // namespace
}  // namespace vss
