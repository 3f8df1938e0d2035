// A file of Current held open by another program for reading and writing but
// not for delete, as a scanner, an indexer or a preview pane holds it: the
// plan's test passes, and the rename over it or its delete fails. Once a file
// of the new build is in, the plan goes on and Current.json names the new
// build; a failure before that leaves Current as it was.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/tempfile.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/updateplan/apply_test_util.h"
#include "update/windows/zarvoupdate/updateplan/replace.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "whitelabels/current.h"

namespace updateplan {
namespace {

using tavrilon::core::BuildRepr;
namespace fs = platform::fs;
using Files = std::map<std::string, std::string>;

class HeldFileTest : public testing::InstallRoot {
 protected:
  errors::Status Apply(const BuildRepr& build) { return UpdateCurrent(build, current_, whitelabels::CurrentConfig()); }

  // Current's files without the plan's temporary files; fails the test when
  // one is left.
  Files CurrentFilesWithoutTemps() const {
    Files out = CurrentFiles();
    for (const auto& [name, content] : out) {
      EXPECT_FALSE(files::TempOwner(name, kCopySuffix).has_value()) << "temporary file left: " << name;
    }
    std::erase_if(out, [](const auto& entry) { return files::TempOwner(entry.first, kCopySuffix).has_value(); });
    return out;
  }
};

TEST_F(HeldFileTest, HeldFileIsRetriedLaterAndCurrentGoesBackOnlyWhenNothingWentIn) {
  // Version 2 drops extra.dll and changes every other file; files are put in
  // place in the build's order.
  const BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", "a.dll", "a one"},
                                              {"", kAppExe, "app one"},
                                              {"", "changed.dll", "changed one"},
                                              {"", "extra.dll", "extra one"}});
  const BuildRepr v2 =
      Publish({1, 0, 0, 2}, {{"", "a.dll", "a two"}, {"", kAppExe, "app two"}, {"", "changed.dll", "changed two"}});
  const Files old_files = {{"a.dll", "a one"}, {kAppExe, "app one"}, {"changed.dll", "changed one"},
                           {"extra.dll", "extra one"}};
  const Files new_files = {{"a.dll", "a two"}, {kAppExe, "app two"}, {"changed.dll", "changed two"}};
  struct Case {
    const char* held;
    std::optional<std::string> error;  // the start of UpdateCurrent's error, none when it succeeds
    std::string logged;                // a line logged about the held file
    Files left;                        // what Current holds while the file is held
    const BuildRepr* named;            // the build Current.json names
  };
  const std::string current = std::string(kData) + "\\Current\\";
  const std::string source = std::string(kData) + "\\1.0.0.2\\";
  Files extra_left = new_files;
  extra_left["extra.dll"] = "extra one";
  Files changed_left = new_files;
  changed_left["changed.dll"] = "changed one";
  const Case cases[] = {
      // Dropped by the build: every new file is in, the delete fails.
      {"extra.dll", std::nullopt, "ERROR: Could not remove file remove \\\\?\\" + current + "extra.dll: ", extra_left,
       &v2},
      // Changed, after the first file went in: the others go in too.
      {"changed.dll", std::nullopt,
       "ERROR: Could not copy file " + source + "changed.dll => " + current + "changed.dll => Rename: ", changed_left,
       &v2},
      // Changed, first in the order: nothing went in, nothing goes in.
      {"a.dll", "executeUpdatePlan: 1 of 3 files could not be copied: Rename: ",
       "ERROR: Could not copy file " + source + "a.dll => " + current + "a.dll => Rename: ", old_files, &v1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    ASSERT_TRUE(Apply(v1));
    ASSERT_EQ(CurrentFilesWithoutTemps(), old_files);
    const std::string held_path = InData(std::string("Current\\") + c.held);
    auto held = fs::OpenFileShared(held_path, fs::kReadWrite, fs::kShareRead | fs::kShareWrite);
    ASSERT_TRUE(held) << held.error().Message();

    logger::Capture log;
    auto applied = Apply(v2);
    if (c.error) {
      ASSERT_FALSE(applied);
      EXPECT_TRUE(applied.error().Message().starts_with(*c.error)) << applied.error().Message();
      EXPECT_EQ(applied.error().Code(), platform::kErrorSharingViolation);
    } else {
      EXPECT_TRUE(applied) << applied.error().Message();
    }
    bool logged = false;
    for (const auto& line : log.Lines()) logged = logged || line.starts_with(c.logged);
    EXPECT_TRUE(logged) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(CurrentFilesWithoutTemps(), c.left);
    EXPECT_EQ(CurrentJson(), *c.named);

    // A later run while the file is still held: the held file fails again
    // (nothing else is left to go in first), and Current stays where it is.
    (void)Apply(v2);
    EXPECT_EQ(CurrentFilesWithoutTemps(), c.left);
    EXPECT_EQ(CurrentJson(), *c.named);

    ASSERT_TRUE(held->Close());
    auto released = Apply(v2);
    ASSERT_TRUE(released) << released.error().Message();
    EXPECT_EQ(CurrentFilesWithoutTemps(), new_files);
    EXPECT_EQ(CurrentJson(), v2);
  }
}

}  // namespace
}  // namespace updateplan
