// Links planted in Current by a user (Data is writable by every user): the
// update plan writes, renames and deletes nothing through them.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "tavrilon/core/sha256.h"
#include "update/windows/zarvoupdate/updateplan/apply_test_util.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "whitelabels/current.h"

namespace updateplan {
namespace {

using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;
namespace fs = platform::fs;
using Tree = std::map<std::string, std::string>;

class PlanLinksTest : public testing::InstallRoot {
 protected:
  void SetUp() override {
    machine_.WriteFile("C:\\Victim\\secret.txt", "victim's");
    machine_.WriteFile("C:\\Victim\\x.tmp", "victim's temp");
    machine_.WriteFile("C:\\Victim\\sub\\deep.txt", "victim's deep");
  }

  // Every entry below C:\Victim: files with their content, folders as "/".
  Tree Victim() const {
    Tree out;
    const std::filesystem::path root = machine_.Host("C:\\Victim");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = std::filesystem::relative(entry.path(), root).generic_string();
      out[name] = entry.is_directory() ? "/" : machine_.ReadFile("C:\\Victim\\" + name);
    }
    return out;
  }

  const Tree kVictim = {{"secret.txt", "victim's"}, {"sub", "/"}, {"sub/deep.txt", "victim's deep"},
                        {"x.tmp", "victim's temp"}};
};

// Current swapped for a junction after UpdateCurrent looked at it: the plan
// it made copies and deletes nothing through the junction.
TEST_F(PlanLinksTest, CurrentSwappedForAJunctionGetsNothingWrittenOrDeleted) {
  std::filesystem::create_directories(machine_.Host(InData("")));
  ASSERT_TRUE(fs::CreateJunction(InData("Current"), "C:\\Victim"));
  const BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}, {"\\shellext", "ext.dll", "ext"}});
  BuildRepr present;  // what the folder seemed to hold
  present.files.emplace({FileRepr{tavrilon::core::Sha256Sum("victim's"), 8, "", "secret.txt"}});

  UpdatePlan plan = MakeUpdateCurrentPlan(v1, present);
  auto copied = ExecuteUpdatePlan(plan, current_);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().Message().starts_with("2 of 2 files could not be copied: "))
      << copied.error().Message();
  EXPECT_EQ(copied.error().Code(), fs::kErrorReparsePointEncountered) << copied.error().Message();

  plan.updates.clear();  // the deletes alone
  auto deleted = ExecuteUpdatePlan(plan, current_);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().Message().starts_with("1 of 1 files could not be deleted: "))
      << deleted.error().Message();
  EXPECT_EQ(Victim(), kVictim);
  EXPECT_FALSE(CurrentJsonExists());
}

// A folder of Current swapped for a junction while the plan works in it:
// just before a file's new copy is written, just before it is put in place,
// and just before a dropped file is deleted. The plan goes on in the folder
// it opened (moved aside by then) and nothing reaches the junction's target.
// A file put in place before its folder is flushed by path finds the
// junction there: the flush fails and is logged, and, the file being in,
// the plan goes on with the deletes in the folder it opened.
TEST_F(PlanLinksTest, FolderSwappedForAJunctionMidRunGetsNothingWrittenRenamedOrDeletedThere) {
  machine_.WriteFile("C:\\Victim\\sub\\gone.txt", "victim's gone");
  Tree victim = kVictim;
  victim["sub/gone.txt"] = "victim's gone";
  const BuildRepr v1 =
      Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}, {"\\sub", "deep.txt", "one"}, {"\\sub", "gone.txt", "gone"}});
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app"}, {"\\sub", "deep.txt", "two"}});
  struct Case {
    std::string_view point;
    const char* file;
    bool flushed;  // the flush of the folders found no junction
  };
  const Case cases[] = {
      {testhold::kWriting, "deep.txt", false},
      {testhold::kRenaming, "deep.txt", false},
      {testhold::kRemoving, "gone.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    std::filesystem::remove_all(machine_.Host(InData("Current")));
    std::filesystem::remove_all(machine_.Host(InData("moved")));
    ASSERT_TRUE(UpdateCurrent(v1, current_, whitelabels::CurrentConfig()));

    bool swapped = false;
    const std::string at = InData(std::string("Current\\sub\\") + c.file);
    testhold::SetHook([&](std::string_view point, std::string_view path) {
      if (swapped || point != c.point || path != at) return;
      swapped = true;
      ASSERT_TRUE(fs::Rename(InData("Current\\sub"), InData("moved")));
      ASSERT_TRUE(fs::CreateJunction(InData("Current\\sub"), "C:\\Victim\\sub"));
    });
    logger::Capture log;
    auto applied = UpdateCurrent(v2, current_, whitelabels::CurrentConfig());
    testhold::SetHook({});
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(applied) << applied.error().Message();
    bool flush_failed = false;
    for (const auto& line : log.Lines()) {
      flush_failed = flush_failed ||
                     (line.starts_with("ERROR: Could not copy file ") && line.find("=> Sync: ") != std::string::npos);
    }
    EXPECT_EQ(flush_failed, !c.flushed) << ::testing::PrintToString(log.Lines());

    EXPECT_EQ(Victim(), victim);
    // In the folder the plan held: the new copy in place, no temporary file.
    Tree moved;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.Host(InData("moved")))) {
      moved[entry.path().filename().string()] = machine_.ReadFile(InData("moved\\" + entry.path().filename().string()));
    }
    EXPECT_EQ(moved, (Tree{{"deep.txt", "two"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(machine_.Host(InData("Current\\sub"))));
  }
}

// Symbolic links to files planted in Current: one where the build has no
// file is deleted as a link, one in place of a build file is replaced as a
// link; the files they lead to stay as they were.
TEST_F(PlanLinksTest, LinksToFilesInCurrentAreReplacedOrDeletedAsLinks) {
  const BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", kAppExe, "app one"}});
  ASSERT_TRUE(UpdateCurrent(v1, current_, whitelabels::CurrentConfig()));
  ASSERT_TRUE(fs::CreateSymbolicLink(InData("Current\\stale.lnk"), "C:\\Victim\\secret.txt"));
  ASSERT_TRUE(fs::Remove(InData("Current\\" + kAppExe)));
  ASSERT_TRUE(fs::CreateSymbolicLink(InData("Current\\" + kAppExe), "C:\\Victim\\sub\\deep.txt"));

  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}});
  auto applied = UpdateCurrent(v2, current_, whitelabels::CurrentConfig());
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(CurrentFiles(), (Tree{{kAppExe, "app two"}}));
  EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(InData("Current\\" + kAppExe))));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(machine_.Host(InData("Current\\stale.lnk")))));
  EXPECT_EQ(Victim(), kVictim);
}

// A link in Current in place of a build file is never opened: the plan
// replaces it whether the build's entry holds the hash of what it leads to
// or not, so the plan tells whoever planted it nothing of that file, which is
// neither read nor changed (held by another process without sharing, it
// would fail any read).
TEST_F(PlanLinksTest, LinkInPlaceOfABuildFileIsReplacedWithoutReadingWhatItLeadsTo) {
  struct Case {
    const char* name;
    std::string listed;  // the content the build lists (and holds) as pin.dat
    bool held;
  };
  const Case cases[] = {
      {"the build lists the hash of what the link leads to", "victim's", false},
      {"the build lists another hash", "a guess", false},
      {"what the link leads to is held without sharing", "victim's", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(machine_.Host(InData("")));
    ASSERT_TRUE(UpdateCurrent(Publish({1, 0, 0, 1}, {{"", kAppExe, "app one"}}), current_,
                              whitelabels::CurrentConfig()));
    ASSERT_TRUE(fs::CreateSymbolicLink(InData("Current\\pin.dat"), "C:\\Victim\\secret.txt"));
    const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}, {"", "pin.dat", c.listed}});
    std::optional<fs::File> held;
    if (c.held) {
      auto hold = fs::HoldExclusive("C:\\Victim\\secret.txt");
      ASSERT_TRUE(hold) << hold.error().Message();
      held = std::move(*hold);
    }

    logger::Capture log;
    auto applied = UpdateCurrent(v2, current_, whitelabels::CurrentConfig());
    ASSERT_TRUE(applied) << applied.error().Message();
    EXPECT_TRUE(log.Contains("Executing updateplan: 0 deletes, 2 updates"));
    EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(InData("Current\\pin.dat"))));
    EXPECT_EQ(CurrentFiles(), (Tree{{kAppExe, "app two"}, {"pin.dat", c.listed}}));
    EXPECT_EQ(CurrentJson(), v2);
    EXPECT_EQ(Victim(), kVictim);
  }
}

// A junction or symbolic link in Current where the build needs a folder is
// removed as a link, never entered, and the plan makes the folder with the
// build's files; one where the build needs nothing is deleted as a link.
// What they lead to is neither read nor changed.
TEST_F(PlanLinksTest, LinksToFoldersInCurrentAreRemovedAsLinksWithoutEnteringThem) {
  const std::function<fs::Status(const std::string&, const std::string&)> kinds[] = {
      [](const std::string& link, const std::string& target) { return fs::CreateJunction(link, target); },
      [](const std::string& link, const std::string& target) { return fs::CreateSymbolicLink(link, target); },
  };
  for (const auto& make_link : kinds) {
    std::filesystem::remove_all(machine_.Host(InData("")));
    ASSERT_TRUE(UpdateCurrent(Publish({1, 0, 0, 1}, {{"", kAppExe, "app one"}}), current_,
                              whitelabels::CurrentConfig()));
    ASSERT_TRUE(make_link(InData("Current\\sub"), "C:\\Victim\\sub"));
    ASSERT_TRUE(make_link(InData("Current\\stale"), "C:\\Victim"));
    // The build lists the very file the link leads to, with its hash.
    const BuildRepr v2 =
        Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}, {"\\sub", "deep.txt", "victim's deep"}});
    auto held = fs::HoldExclusive("C:\\Victim\\sub\\deep.txt");
    ASSERT_TRUE(held) << held.error().Message();

    logger::Capture log;
    auto applied = UpdateCurrent(v2, current_, whitelabels::CurrentConfig());
    ASSERT_TRUE(applied) << applied.error().Message();
    EXPECT_TRUE(log.Contains(
        "Removed the link \"C:\\\\Program Files\\\\Zarvo\\\\Data\\\\Current\\\\sub\" where the build needs a folder"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("Executing updateplan: 1 deletes, 2 updates")) << ::testing::PrintToString(log.Lines());
    EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(InData("Current\\sub"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(machine_.Host(InData("Current\\stale")))));
    EXPECT_EQ(CurrentFiles(), (Tree{{kAppExe, "app two"}, {"sub/deep.txt", "victim's deep"}}));
    EXPECT_EQ(Victim(), kVictim);
  }
}

// Current.json planted as a link to another user's file: the plan writes its
// manifest in the link's place, never through it.
TEST_F(PlanLinksTest, ManifestThatIsALinkIsReplacedNotWrittenThrough) {
  ASSERT_TRUE(UpdateCurrent(Publish({1, 0, 0, 1}, {{"", kAppExe, "app one"}}), current_, whitelabels::CurrentConfig()));
  ASSERT_TRUE(fs::Remove(InData("Current.json")));
  ASSERT_TRUE(fs::CreateSymbolicLink(InData("Current.json"), "C:\\Victim\\secret.txt"));
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}});
  auto applied = UpdateCurrent(v2, current_, whitelabels::CurrentConfig());
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(InData("Current.json"))));
  EXPECT_EQ(CurrentJson(), v2);
  EXPECT_EQ(Victim(), kVictim);
}

}  // namespace
}  // namespace updateplan
