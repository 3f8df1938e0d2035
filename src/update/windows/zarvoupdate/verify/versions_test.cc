// The downloaded versions of a Data folder and file hashes, on a scratch machine.
#include <algorithm>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "tavrilon/core/sha256.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace verify {
namespace {

using localpath::LPath;

// Turns versions into text so that a failed comparison prints readable values.
std::vector<std::string> Texts(const std::vector<tavrilon::core::Version>& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions) out.push_back(v.String());
  return out;
}

TEST(DownloadedVersionsTest, NewestFirstWithoutRemnantsUnlessAsked) {
  testing_support::ScratchMachine machine;
  // Each folder gets two files, which takes it past the "more than one entry" rule. That way
  // "notes" is dropped by the parser and "Current" by its name, not by their size.
  for (const char* folder : {"1.2.3.4", "1.10.0.0", "notes", "Current"}) {
    machine.WriteFile(fmt::format("C:\\Data\\{}\\a", folder), "a");
    machine.WriteFile(fmt::format("C:\\Data\\{}\\b", folder), "b");
  }
  // One file only, so this folder is a remnant: hidden in the first listing, and the newest in the
  // second.
  machine.WriteFile("C:\\Data\\2.0.0.0\\shellext.dll", "remnant");
  machine.WriteFile("C:\\Data\\3.0.0.0.json", "a file, not a folder");
  const LPath data = LPath::FromRaw("C:/Data");

  logger::Capture log;
  auto without = GetAllDownloadedVersions(data, false);
  ASSERT_TRUE(without.has_value()) << without.error().Message();
  EXPECT_EQ(Texts(*without), (std::vector<std::string>{"1.10.0.0", "1.2.3.4"}));
  EXPECT_TRUE(log.Contains("Could not parse version: Format not d.d.d.d for file notes"));

  auto with = GetAllDownloadedVersions(data, true);
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(Texts(*with), (std::vector<std::string>{"2.0.0.0", "1.10.0.0", "1.2.3.4"}));

  auto newest = NewestDownloadedVersion(data);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->String(), "1.10.0.0");

  // The folder holds nothing but "Current", so the listing succeeds with no versions and the error
  // comes from NewestDownloadedVersion. A root that does not exist fails earlier, in the listing
  // itself.
  machine.WriteFile("C:\\Empty\\Current\\x", "x");
  auto nothing = NewestDownloadedVersion(LPath::FromRaw("C:/Empty"));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().Message(), "Nothing downloaded");
  EXPECT_FALSE(GetAllDownloadedVersions(LPath::FromRaw("C:/Missing"), false).has_value());
}

TEST(ShaSumTest, LowerCaseDigestAndExactComparison) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\x\\app.exe", "program");
  const LPath path = LPath::FromRaw("C:/x/app.exe");
  const std::string sum = tavrilon::core::Sha256Sum("program");
  auto got = ShaSum(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, sum);

  // The same digest in capitals must not match, because the comparison is by exact text and ShaSum
  // gives lower case.
  std::string upper = sum;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(ConfirmCurrentVersion(path, sum), true);
  EXPECT_EQ(ConfirmCurrentVersion(path, upper), false);
  // A missing file is an error, not a plain false, so a caller can tell "absent" from "different".
  auto missing = ConfirmCurrentVersion(LPath::FromRaw("C:/x/none.exe"), sum);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message().rfind("os.Open C:\\x\\none.exe: ", 0), 0u) << missing.error().Message();
}

// A link in place of the application (or on its way) is never hashed: it is
// not the build's file, whatever what it leads to holds.
TEST(ShaSumTest, LinkIsNeverReadAndIsNotTheBuildsFile) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\Users\\alice\\pin.txt", "1234");
  machine.WriteFile("C:\\x\\app.exe", "program");
  // Two ways to reach the same file: a link as the last part of the path, and a junction as the
  // folder above an ordinary file.
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\x\\linked.exe", "C:\\Users\\alice\\pin.txt"));
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\j", "C:\\Users\\alice"));
  // This is the digest of the link's target. If the link were followed, ConfirmCurrentVersion
  // would answer true, so the false below shows that the content was not compared.
  const std::string sum = tavrilon::core::Sha256Sum("1234");
  for (const char* path : {"C:/x/linked.exe", "C:/j/pin.txt"}) {
    SCOPED_TRACE(path);
    auto hashed = ShaSum(LPath::FromRaw(path));
    ASSERT_FALSE(hashed.has_value());
    EXPECT_EQ(hashed.error().Code(), platform::fs::kErrorReparsePointEncountered) << hashed.error().Message();
    auto same = ConfirmCurrentVersion(LPath::FromRaw(path), sum);
    ASSERT_TRUE(same.has_value()) << same.error().Message();
    EXPECT_FALSE(*same);
  }
}

}  // namespace
}  // namespace verify
