// The paths a copy request may name, and how error texts quote paths.
#include "pkg/vss/service/requestpath.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/vss/service/copy/quoted_path.h"

namespace vssservice {
namespace {

// Checks the exact error text for each form of path, with both values of RequestPath, so a change
// of wording in CheckRequestPath shows up here.
TEST(CheckRequestPathTest, OnlyFullPathsOfADriveWithinWindowsLengthAreServed) {
  // The root "C:\" takes 3 units, so 32764 letters bring the path to exactly 32767, the longest
  // one served.
  const std::string longest = "C:\\" + std::string(kMaxPathUnits - 3, 'a');
  // U+1F600 takes two UTF-16 units: half as many of them reach the limit.
  std::string emoji_over = "C:\\";
  // The loop adds 32767 / 2 = 16383 characters of two units each: 32766 + 3 = 32769 units, two
  // over the limit.
  for (std::size_t i = 0; i < kMaxPathUnits / 2; ++i) emoji_over += "\xF0\x9F\x98\x80";
  struct Case {
    RequestPath which;
    std::string path;
    std::string error;  // empty: served
  };
  const std::string not_full = " is not a full path such as C:\\folder\\file: ";
  // "1:\x" shows that a digit is no drive letter: the path falls through the drive and separator
  // tests and ends as plainly relative. "C:" and "C:mail.pst" share one reason, since neither has
  // a separator after the colon.
  const Case cases[] = {
      {RequestPath::Source, "C:\\Users\\bob\\mail.pst", ""},
      {RequestPath::Source, "C:/Users/bob/mail.pst", ""},
      {RequestPath::Destination, "d:\\out\\x", ""},
      {RequestPath::Destination, longest, ""},
      {RequestPath::Source, "", "source path is empty: a full path such as C:\\folder\\file is needed"},
      {RequestPath::Destination, "", "destination path is empty: a full path such as C:\\folder\\file is needed"},
      {RequestPath::Source, "readme.txt", "source path \"readme.txt\"" + not_full + "it is relative"},
      {RequestPath::Destination, "..\\x", "destination path \"..\\x\"" + not_full + "it is relative"},
      {RequestPath::Source, "C:mail.pst",
       "source path \"C:mail.pst\"" + not_full + "it is relative to the current folder of drive C:"},
      {RequestPath::Source, "C:", "source path \"C:\"" + not_full + "it is relative to the current folder of drive C:"},
      {RequestPath::Destination, "\\out\\x",
       "destination path \"\\out\\x\"" + not_full + "it is relative to the current drive"},
      {RequestPath::Source, "C:\\", "source path \"C:\\\"" + not_full + "it names no file"},
      {RequestPath::Destination, "D:/\\", "destination path \"D:/\\\"" + not_full + "it names no file"},
      {RequestPath::Source, "\\\\server\\share\\mail.pst",
       "source path \"\\\\server\\share\\mail.pst\"" + not_full + "share paths are not served"},
      {RequestPath::Destination, "//server/share/x",
       "destination path \"//server/share/x\"" + not_full + "share paths are not served"},
      {RequestPath::Source, "\\\\?\\C:\\mail.pst",
       "source path \"\\\\?\\C:\\mail.pst\"" + not_full + "device paths are not served"},
      {RequestPath::Destination, "\\\\.\\C:\\x", "destination path \"\\\\.\\C:\\x\"" + not_full + "device paths are not served"},
      {RequestPath::Source, "1:\\x", "source path \"1:\\x\"" + not_full + "it is relative"},
      {RequestPath::Source, longest + "b", "source path is longer than Windows allows (32768 characters, at most 32767)"},
      {RequestPath::Destination, emoji_over,
       "destination path is longer than Windows allows (32769 characters, at most 32767)"},
  };
  for (const auto& c : cases) {
    // The longest paths run to tens of thousands of bytes, so the trace shows only their
    // beginning.
    SCOPED_TRACE(c.path.substr(0, 40));
    auto checked = CheckRequestPath(c.which, c.path);
    EXPECT_EQ(checked ? std::string() : checked.error().Message(), c.error);
  }
}

// A path of exactly the limit comes back whole, and one character more brings the cut and the
// dots. The dots are added on top of the limit, not counted within it.
TEST(QuotedPathTest, LongPathsAreCutAtTheLimitOnACharacterBoundary) {
  const std::string at_limit(vsscopy::kQuotedPathLimit, 'a');
  EXPECT_EQ(vsscopy::QuotedPath(at_limit), at_limit);
  EXPECT_EQ(vsscopy::QuotedPath(at_limit + "b"), at_limit + "...");
  std::string wide;  // two-byte characters
  // Each character takes two bytes, so the expected text keeps twice the limit in bytes. A cut
  // that counted bytes would keep only half as many characters and fail here.
  for (std::size_t i = 0; i < vsscopy::kQuotedPathLimit + 5; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(vsscopy::QuotedPath(wide), wide.substr(0, 2 * vsscopy::kQuotedPathLimit) + "...");
  EXPECT_EQ(vsscopy::QuotedPath(""), "");
}

}  // namespace
}  // namespace vssservice
