// Links planted in Current by a user (Data is writable by every user): the
// update plan writes, renames and deletes nothing through them.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pkg/path/files/links.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "tavrilon/core/sha256.h"
#include "update/windows/zarvoupdate/updateplan/apply_test_util.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/replace.h"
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
  EXPECT_NE(copied.error().Message().find("Current is a link"), std::string::npos) << copied.error().Message();

  plan.updates.clear();  // the deletes alone
  auto deleted = ExecuteUpdatePlan(plan, current_);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().Message().starts_with("1 of 1 files could not be deleted: "))
      << deleted.error().Message();
  EXPECT_EQ(Victim(), kVictim);
  EXPECT_FALSE(CurrentJsonExists());
}

// A folder swapped for a junction between the plan's checks by path and the
// copy: the temporary file is checked by its handle before anything is
// written to it and before it is renamed.
TEST_F(PlanLinksTest, TemporaryFileFoundOutsideCurrentIsNeitherWrittenNorRenamed) {
  const BuildRepr v1 = Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}});
  ASSERT_TRUE(UpdateCurrent(v1, current_, whitelabels::CurrentConfig()));
  ASSERT_TRUE(fs::CreateJunction(InData("Current\\linked"), "C:\\Victim"));
  auto root = files::RealFolder(current_);
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_EQ(*root, "\\\\?\\C:\\Program Files\\Zarvo\\Data\\Current");
  const LPath source = data_.Join({"1.0.0.1", kAppExe});
  const FileRepr& want = v1.files->front();

  auto write = [&](const char* target) -> errors::Status {
    auto written = WriteTemp(source, current_.Join({"linked", target}), want, *root);
    if (written) return {};
    return errors::Fail(written.error());
  };
  struct Case {
    const char* what;
    std::function<errors::Status()> run;
  };
  const Case cases[] = {
      {"beside a file there", [&] { return write("secret.txt"); }},
      {"beside a new file", [&] { return write("new.txt"); }},
      {"renamed into place",
       [&] { return PutInPlace(current_.Join({"linked", "x.tmp"}), current_.Join({"linked", "secret.txt"}), *root,
                               0666); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const errors::Status done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().Code(), platform::kErrorAccessDenied) << done.error().Message();
    EXPECT_NE(done.error().Message().find("a link or junction was followed"), std::string::npos)
        << done.error().Message();
    EXPECT_EQ(Victim(), kVictim);
  }
}

// Symbolic links to files planted in Current: one where the build has no
// file is deleted as a link, one in place of a build file is replaced as a
// link; the files they lead to stay as they were. (Links to folders cannot
// be described or opened for writing: the plan stops before it changes
// anything, see UndescribableCurrentIsAPreconditionFailure.)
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

}  // namespace
}  // namespace updateplan
