/*
 * Applies published builds to a Current folder on a test machine and checks what is left: the
 * returned error, the files, Current.json and the captured log. A usual test installs version 1
 * with InstallFirst, publishes a second build, disturbs the folder or the manifest, and calls
 * Apply. Failure tests take a snapshot of the files first, because the main promise under test is
 * that a refused or failed run leaves Current alone. Two tests call MakeUpdateCurrentPlan and
 * ExecuteUpdatePlan themselves, so that a lock or junction can appear between describing the
 * folder and executing the plan.
 */
#include "update/windows/zarvoupdate/updateplan/updateplan.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "tavrilon/core/filecheck.h"
#include "update/windows/zarvoupdate/updateplan/apply_test_util.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"
#include "whitelabels/current.h"

namespace updateplan {
namespace {

using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;
namespace fs = platform::fs;
using Files = std::map<std::string, std::string>;

// GoogleTest builds a new fixture object for each TEST_F, so no installed version carries over: a
// test that needs an earlier one calls InstallFirst itself.
class UpdateCurrentTest : public testing::InstallRoot {
 protected:
  // Hands the status back unchecked, since many tests expect a failure and look into its error.
  errors::Status Apply(const BuildRepr& build) {
    return UpdateCurrent(build, current_, whitelabels::CurrentConfig());
  }

  // Version 1 applied to an empty install root.
  BuildRepr InstallFirst() {
    // The four files cover the ways a file can fare in a later build: kAppExe changes, old.txt is
    // dropped, same.txt keeps its content, and ext.dll lies in a subfolder. Tests below rely on
    // these names and contents.
    BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", kAppExe, "app one"},
                                          {"", "old.txt", "dropped in two"},
                                          {"", "same.txt", "unchanged"},
                                          {"\\shellext", "ext.dll", "ext one"}});
    auto applied = Apply(v1);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // BuildRepr cannot do. After a failed install the calling test therefore runs on.
    EXPECT_TRUE(applied) << applied.error().Message();
    return v1;
  }
};

TEST_F(UpdateCurrentTest, MissingCurrentIsCreatedAndFilledWithTheWholeBuild) {
  const BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}, {"\\shellext", "ext.dll", "ext"}});
  logger::Capture log;
  auto applied = Apply(v1);
  ASSERT_TRUE(applied) << applied.error().Message();
  // CurrentFiles gives paths relative to Current with forward slashes and no leading one, so the
  // manifest's "\shellext" with "ext.dll" appears as "shellext/ext.dll".
  EXPECT_EQ(CurrentFiles(), (Files{{kAppExe, "app"}, {"shellext/ext.dll", "ext"}}));
  EXPECT_EQ(CurrentJson(), v1);
  // The whole log is compared, which also pins what is absent: "Updateplan ok" is kept for a
  // Current that existed as a real folder. With nothing there before, both files count as updates
  // and none as a delete.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "First install. No current exists",
                             "Testing updateplan: 0 deletes, 2 updates",
                             "Executing updateplan: 0 deletes, 2 updates",
                             "saved buildinfo to C:\\Program Files\\Zarvo\\Data\\Current.json",
                         }));
}

TEST_F(UpdateCurrentTest, SecondVersionReplacesChangedAddsNewAndDeletesDroppedFiles) {
  InstallFirst();
  // No build ever listed this file. Its removal shows that deletes come from what the folder
  // really holds and not from the previous Current.json.
  machine_.WriteFile(InData("Current\\stray\\left.by.someone"), "x");
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", "added.txt", "new in two"},
                                              {"", kAppExe, "app two"},
                                              {"", "same.txt", "unchanged"},
                                              {"\\shellext", "ext.dll", "ext two"}});
  logger::Capture log;
  auto applied = Apply(v2);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(CurrentFiles(), (Files{{"added.txt", "new in two"},
                                   {kAppExe, "app two"},
                                   {"same.txt", "unchanged"},
                                   {"shellext/ext.dll", "ext two"}}));
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host(InData("Current\\stray"))))
      << "folders are never deleted";
  EXPECT_EQ(CurrentJson(), v2);
  // The deletes are old.txt and the stray file; the updates are added.txt, kAppExe and ext.dll.
  // The content of same.txt has not changed, so it counts in neither number.
  EXPECT_TRUE(log.Contains("Testing updateplan: 2 deletes, 3 updates"));
  EXPECT_EQ(log.Lines().back(), "Updateplan ok");
}

TEST_F(UpdateCurrentTest, CurrentAlreadyAtTheBuildChangesNothingButRewritesCurrentJson) {
  const BuildRepr v1 = InstallFirst();
  // With the manifest gone, finding it again after Apply proves that it was written by this run.
  // It also shows that the comparison does not need Current.json, as the plan still comes out
  // empty.
  std::filesystem::remove(machine_.Host(InData("Current.json")));
  const Files before = CurrentFiles();
  logger::Capture log;
  auto applied = Apply(v1);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(CurrentFiles(), before);
  EXPECT_EQ(CurrentJson(), v1);
  EXPECT_TRUE(log.Contains("Testing updateplan: 0 deletes, 0 updates"));
  EXPECT_TRUE(log.Contains("Updateplan ok"));
}

TEST_F(UpdateCurrentTest, KeyDifferingOnlyInCaseOrLeadingBackslashIsNotDeleted) {
  InstallFirst();  // the folder's description spells "\shellext", "ext.dll", kAppExe
  // The spellings vary on purpose: folded case, a folder without its leading backslash, and one
  // with forward slashes at both ends. If keys were compared as written, ext.dll would look like
  // both a new file and a dropped one, and the delete could take away the file just put in place.
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", FoldCase(kAppExe), "app one"},
                                              {"", "same.txt", "unchanged"},
                                              {"ShellExt", "Ext.dll", "ext one"},
                                              {"/shellext/", "new.dll", "new"}});
  auto applied = Apply(v2);
  ASSERT_TRUE(applied) << applied.error().Message();
  Files after;
  // Folding the names found on disk, to upper case as the expected list shows, keeps the check
  // independent of which spelling an existing file or folder retains.
  for (const auto& [path, content] : CurrentFiles()) after[FoldCase(path)] = content;
  EXPECT_EQ(after, (Files{{FoldCase(kAppExe), "app one"},
                          {"SAME.TXT", "unchanged"},
                          {"SHELLEXT/EXT.DLL", "ext one"},
                          {"SHELLEXT/NEW.DLL", "new"}}));
  EXPECT_EQ(CurrentJson(), v2);
}

// A file held without sharing cannot even be read: the folder cannot be
// described, which the caller takes as a warning.
TEST_F(UpdateCurrentTest, FileHeldInCurrentIsAWarningAndNothingChanges) {
  const BuildRepr v1 = InstallFirst();
  const Files before = CurrentFiles();
  auto held = fs::HoldExclusive(InData("Current\\" + kAppExe));
  ASSERT_TRUE(held) << held.error().Message();
  auto applied = Apply(Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}}));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Is(kErrUpdatePlanPreconditionFailed)) << applied.error().Message();
  ASSERT_TRUE(held->Close());
  EXPECT_EQ(CurrentFiles(), before);
  EXPECT_EQ(CurrentJson(), v1);
}

// A file taken into use after the folder was described: the plan's test
// finds it, whether the plan must replace it or delete it.
TEST_F(UpdateCurrentTest, FileInUseFailsThePlanTestAndNothingChanges) {
  const BuildRepr v1 = InstallFirst();
  const Files before = CurrentFiles();
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}, {"", "added.txt", "added"}});
  // The description is v1 itself, taken as read before the lock. Going through Apply would
  // describe the folder again under the lock and end in the precondition error instead.
  const UpdatePlan plan = MakeUpdateCurrentPlan(v2, v1);
  // v2 replaces kAppExe and drops old.txt, so the two passes cover a locked update and a locked
  // delete. One plan serves both, because a failed test leaves the folder as the plan describes
  // it.
  for (const std::string& held_name : {kAppExe, std::string("old.txt")}) {
    SCOPED_TRACE(held_name);
    const std::string held_path = InData(std::string("Current\\") + held_name);
    auto held = fs::HoldExclusive(held_path);
    ASSERT_TRUE(held) << held.error().Message();
    auto executed = ExecuteUpdatePlan(plan, current_);
    // Released within the pass, so that in the second one old.txt is the sole locked file and the
    // message must name it.
    ASSERT_TRUE(held->Close());
    ASSERT_FALSE(executed);
    EXPECT_TRUE(executed.error().Is(kErrUpdatePlanTestFailed));
    // There is no "executeUpdatePlan: " in front here, as UpdateCurrent adds that wrapping and
    // this test calls ExecuteUpdatePlan directly.
    EXPECT_EQ(executed.error().Message(),
              "plan test failed: open \\\\?\\" + held_path +
                  ": The process cannot access the file because it is being used by another process.: "
                  "Test of updateplan failed");
    EXPECT_EQ(CurrentFiles(), before);
    EXPECT_EQ(CurrentJson(), v1);
  }
}

// A file that can be read but not written (read-only) fails the test on the
// whole way through UpdateCurrent.
TEST_F(UpdateCurrentTest, FileThatCannotBeWrittenFailsThePlanTest) {
  const BuildRepr v1 = InstallFirst();
  // Reading stays possible, so the folder can be described and hashed; the failure comes later,
  // when the plan's test opens the file for writing.
  ASSERT_TRUE(fs::SetFileAttributes(InData("Current\\" + kAppExe), fs::kAttributeReadOnly));
  const Files before = CurrentFiles();
  auto applied = Apply(Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}}));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Is(kErrUpdatePlanTestFailed));
  EXPECT_TRUE(applied.error().Message().starts_with("executeUpdatePlan: plan test failed: open "))
      << applied.error().Message();
  EXPECT_EQ(CurrentFiles(), before);
  EXPECT_EQ(CurrentJson(), v1);
}

TEST_F(UpdateCurrentTest, JunctionAsCurrentIsReplacedAndItsTargetKept) {
  machine_.WriteFile("C:\\Elsewhere\\keep.txt", "keep");
  // The junction is created before any build is published, so its parent folder has to be made
  // here.
  std::filesystem::create_directories(machine_.Host(InData("")));
  ASSERT_TRUE(fs::CreateJunction(InData("Current"), "C:\\Elsewhere"));
  const BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}});
  logger::Capture log;
  auto applied = Apply(v1);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_FALSE(std::filesystem::is_symlink(machine_.Host(InData("Current"))));
  EXPECT_EQ(CurrentFiles(), (Files{{kAppExe, "app"}}));
  EXPECT_EQ(machine_.ReadFile("C:\\Elsewhere\\keep.txt"), "keep");
  // Had the junction been followed, the build's file would have landed in its target.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Elsewhere\\" + kAppExe)));
  EXPECT_TRUE(log.Contains("Detected junction C:\\Program Files\\Zarvo\\Data\\Current => "));
  EXPECT_TRUE(log.Contains("Replaced junction with empty folder"));
  EXPECT_FALSE(log.Contains("Updateplan ok"));
}

TEST_F(UpdateCurrentTest, UndescribableCurrentIsAPreconditionFailure) {
  InstallFirst();
  // A file another process holds without sharing cannot be read.
  auto held = fs::HoldExclusive(InData("Current\\same.txt"));
  ASSERT_TRUE(held) << held.error().Message();
  const Files before = CurrentFiles();
  auto applied = Apply(Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}}));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Is(kErrUpdatePlanPreconditionFailed));
  // The text is matched at its end because the cause, which names the file, stands in front of it.
  EXPECT_TRUE(applied.error().Message().ends_with(": Could not load data to generate updateplan"))
      << applied.error().Message();
  EXPECT_EQ(CurrentFiles(), before);
}

TEST_F(UpdateCurrentTest, ManifestWithUnsafeEntryIsRefusedBeforeAnythingChanges) {
  // A well-formed hash of 64 lowercase hex digits, so that the rows using it can be refused for
  // their path or file name alone.
  const std::string sha(64, 'a');
  // In turn: climbing out of the root, a drive path, a network share, a stream name after a colon,
  // a bare "..", and a ".." that would stay inside the root but is refused too. The last two have
  // a valid path and a bad hash: 6 + 58 = 64 characters that are not all hex digits, and 64 digits
  // in upper case.
  const FileRepr bad_entries[] = {
      {sha, 1, "\\..\\..\\..", "evil.dll"},
      {sha, 1, "C:\\Windows", "evil.dll"},
      {sha, 1, "\\\\server\\share", "evil.dll"},
      {sha, 1, "", kAppExe + ":hidden"},
      {sha, 1, "", ".."},
      {sha, 1, "\\sub\\..", "x"},
      {"..\\..\\" + std::string(58, 'a'), 1, "", kAppExe},
      {std::string(64, 'A'), 1, "", kAppExe},
  };
  for (const FileRepr& bad : bad_entries) {
    SCOPED_TRACE(bad.path + " | " + bad.file_name + " | " + bad.sha256);
    BuildRepr build = Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}});
    // The rest of the build is valid, so the added entry causes the refusal. Rows that name
    // kAppExe again still yield ErrInvalidFileRepr, not the duplicate error.
    build.files->push_back(bad);
    auto applied = Apply(build);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().Is(tavrilon::core::ErrInvalidFileRepr()));
    EXPECT_TRUE(applied.error().Message().starts_with("next build: Path ")) << applied.error().Message();
    // A first install begins by creating Current, so its absence shows that the check runs
    // earlier. It also gives the next row the same empty start.
    EXPECT_FALSE(std::filesystem::exists(machine_.Host(InData("Current"))));
    EXPECT_FALSE(CurrentJsonExists());
  }
}

// A manifest in Data can be written by any user: the apply refuses what the
// release-server client refuses, and Current keeps every file.
TEST_F(UpdateCurrentTest, EmptyDuplicatedOrApplicationlessBuildLeavesCurrentAlone) {
  const BuildRepr v1 = InstallFirst();
  const Files before = CurrentFiles();
  struct Case {
    const char* name;
    std::function<void(BuildRepr&)> change;
    std::string message;
  };
  // A list that is null and one that is empty must give the same message. Each change works on a
  // freshly published build, so the rows do not affect one another.
  const Case cases[] = {
      {"no files", [](BuildRepr& b) { b.files->clear(); }, "next build: no files: invalid build"},
      {"files null", [](BuildRepr& b) { b.files.reset(); }, "next build: no files: invalid build"},
      {"one file twice, letter case aside",
       [](BuildRepr& b) {
         // The last entry is new.txt; the copy keeps its path and hash and differs in the letter
         // case of the name alone. The message names the later entry first.
         FileRepr again = b.files->back();
         again.file_name = "NEW.TXT";
         b.files->push_back(again);
       },
       "next build: Path \"\" FileName \"NEW.TXT\": same file as Path \"\" FileName \"new.txt\": invalid build"},
      {"no application", [](BuildRepr& b) { b.files->erase(b.files->begin()); },
       "next build: no \"" + kAppExe + "\" in the root: invalid build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildRepr build = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}, {"", "new.txt", "new"}});
    c.change(build);
    auto applied = Apply(build);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().Is(tavrilon::core::ErrInvalidBuild()));
    EXPECT_EQ(applied.error().Message(), c.message);
    EXPECT_EQ(CurrentFiles(), before);
    EXPECT_EQ(CurrentJson(), v1);
  }
}

TEST_F(UpdateCurrentTest, FolderThatCannotBeMadeLeavesEveryFileAsItWas) {
  InstallFirst();
  // A plain file, not a link, so it is not cleared away before the plan. The build does not list
  // it, but deletes come after the folders are made, so it still blocks "\blocker\sub".
  machine_.WriteFile(InData("Current\\blocker"), "a file where the build wants a folder");
  // The blocked entry stands between two ordinary ones, so the checks below catch a file put in
  // place on either side of it.
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}, {"\\blocker\\sub", "x.dll", "x"},
                                              {"", "later.txt", "later"}});
  auto applied = Apply(v2);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Message().starts_with("executeUpdatePlan: makeParentForFile: "))
      << applied.error().Message();
  const Files after = CurrentFiles();
  EXPECT_EQ(after.at(kAppExe), "app one") << "nothing put in place";
  EXPECT_FALSE(after.contains("later.txt"));
  EXPECT_TRUE(after.contains("old.txt")) << "nothing deleted";
  EXPECT_EQ(CurrentJson().version.String(), "1.0.0.1");
}

TEST_F(UpdateCurrentTest, CurrentJsonThatCannotBeReplacedIsAnError) {
  const BuildRepr v1 = InstallFirst();
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"", kAppExe, "app two"}});
  // Current.json lies beside Current and not in it, so the lock disturbs neither the description
  // nor the plan's test. It shows only in the last step, when the new manifest must replace the
  // old.
  auto held = fs::HoldExclusive(InData("Current.json"));
  ASSERT_TRUE(held) << held.error().Message();
  logger::Capture log;
  auto applied = Apply(v2);
  ASSERT_FALSE(applied);
  // Unlike a failed delete, which is just logged, a manifest that cannot be saved makes the whole
  // run fail.
  EXPECT_TRUE(applied.error().Message().starts_with("executeUpdatePlan: save buildinfo: "))
      << applied.error().Message();
  EXPECT_TRUE(log.Contains("unable to save buildinfo => "));
  EXPECT_FALSE(log.Contains("Updateplan ok"));
  ASSERT_TRUE(held->Close());
  EXPECT_EQ(CurrentJson(), v1);
  // The manifest goes through a temporary file beside its target, which must be cleaned up when
  // the replacement fails.
  for (const auto& entry : std::filesystem::directory_iterator(machine_.Host(InData("")))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("Current.json.")) << "temporary file left";
  }
}

// A junction planted inside Current after the folder was described: nothing is
// written or deleted through it.
TEST_F(UpdateCurrentTest, PlanNeverWritesOrDeletesThroughALinkedFolder) {
  InstallFirst();
  // Named like the installed ext.dll, so a delete that followed the junction would hit exactly
  // this file.
  machine_.WriteFile("C:\\Victim\\ext.dll", "victim's");
  // This build has no kAppExe, which UpdateCurrent would refuse; executing the plan directly skips
  // that check. All four files of version 1 thus become deletes.
  const BuildRepr v2 = Publish({1, 0, 0, 2}, {{"\\shellext", "new.dll", "new"}});
  BuildRepr described = CurrentJson();  // what the folder held when described
  std::filesystem::remove_all(machine_.Host(InData("Current\\shellext")));
  ASSERT_TRUE(fs::CreateJunction(InData("Current\\shellext"), "C:\\Victim"));

  UpdatePlan plan = MakeUpdateCurrentPlan(v2, described);
  ASSERT_EQ(plan.updates.size(), 1u);
  logger::Capture log;
  auto executed = ExecuteUpdatePlan(plan, current_);
  ASSERT_FALSE(executed);
  // To place new.dll the plan must open shellext as a folder, and it stops at the link instead of
  // passing through.
  EXPECT_EQ(executed.error().Code(), fs::kErrorReparsePointEncountered) << executed.error().Message();
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Victim\\new.dll")));

  // The deletes alone: the one on the junction's way fails and is logged,
  // the others are done, and the plan goes on to Current.json.
  plan.updates.clear();
  logger::Capture deletes_log;
  auto deleted = ExecuteUpdatePlan(plan, current_);
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_TRUE(deletes_log.Contains("ERROR: Could not remove file "));
  EXPECT_EQ(machine_.ReadFile("C:\\Victim\\ext.dll"), "victim's");
  // The failed delete of ext.dll does not hold the manifest back: it names v2 all the same.
  EXPECT_EQ(CurrentJson(), v2);
}

}  // namespace
}  // namespace updateplan
