// The plan's clean-up of the temporary files that ended runs left below
// Current: only names of the plan's own form whose process has ended go,
// each removed by handle in the folder the sweep opened, never through a
// junction or symbolic link.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "simcontrol/process.h"
#include "update/windows/zarvoupdate/updateplan/apply_test_util.h"
#include "update/windows/zarvoupdate/updateplan/plan.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "whitelabels/current.h"

namespace updateplan {
namespace {

namespace fs = platform::fs;
namespace proc = platform::process;
using tavrilon::core::BuildRepr;

constexpr const char* kProgram = "C:\\Tools\\sleeper.exe";
constexpr const char* kDigits = "0123456789abcdef";

class AbandonedCopiesTest : public testing::InstallRoot {
 protected:
  void SetUp() override {
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, kProgram);
    // A run that ended, and one still at work.
    auto ended = Start({});
    ASSERT_EQ(proc::WaitForSingleObject(ended.process, 60000).value_or(proc::kWaitTimeout), proc::kWaitObject0);
    dead_ = std::to_string(ended.pid);
    live_process_ = Start({"--sleep-forever"});
    live_ = std::to_string(live_process_.pid);

    build_ = Publish({1, 0, 0, 1}, {{"", kAppExe, "app"}, {"\\sub", "deep.txt", "deep"}, {"\\linked", "y.txt", "y"}});
    ASSERT_TRUE(UpdateCurrent(build_, current_, whitelabels::CurrentConfig()));
    machine_.WriteFile("C:\\Victim\\secret.txt", "victim's");
  }

  void TearDown() override { (void)proc::TerminateProcess(live_process_.process, 0); }

  proc::ProcessInformation Start(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {kProgram};
    command.insert(command.end(), args.begin(), args.end());
    auto started = proc::StartProcessAs(machine_.Root(), {platform::machine::kSystemSid, true, 0}, kProgram,
                                        proc::BuildCommandLine(command));
    if (!started) throw std::runtime_error(started.error().Message());
    return std::move(*started);
  }

  // "<name>.<pid>.<digits>.<suffix>": the plan's form with the suffix "tmp".
  static std::string Temp(const std::string& name, const std::string& pid, const std::string& digits = kDigits,
                          const std::string& suffix = "tmp") {
    return name + "." + pid + "." + digits + "." + suffix;
  }

  // The sweep as the plan runs it before describing Current.
  void Sweep() const {
    auto data = fs::Folder::Open(kData);
    ASSERT_TRUE(data) << data.error().Message();
    auto current = data->OpenFolder("Current");
    ASSERT_TRUE(current) << current.error().Message();
    RemoveAbandonedCopies(*current, current_, build_.files);
  }

  bool Exists(const std::string& path) const {
    const auto host = machine_.Host(path);
    return std::filesystem::exists(host) || std::filesystem::is_symlink(host);
  }

  BuildRepr build_;
  std::string dead_;
  std::string live_;
  proc::ProcessInformation live_process_;
};

TEST_F(AbandonedCopiesTest, OnlyThePlansTemporaryFilesOfEndedRunsAreRemovedAndNothingBehindALink) {
  struct Entry {
    const char* what;
    std::string path;  // below Data
    bool removed;
  };
  const std::vector<Entry> files = {
      {"an ended run's copy of the application", "Current\\" + Temp(kAppExe, dead_), true},
      {"an ended run's copy in a folder of the build", "Current\\sub\\" + Temp("deep.txt", dead_), true},
      {"a running process's copy", "Current\\" + Temp(kAppExe, live_), false},
      {"upper-case digits", "Current\\" + Temp("upper.dll", dead_, "0123456789ABCDEF"), false},
      {"fifteen digits", "Current\\" + Temp("short.dll", dead_, "0123456789abcde"), false},
      {"another suffix", "Current\\" + Temp("part.dll", dead_, kDigits, "part"), false},
      {"no process id", "Current\\nopid.dll." + std::string(kDigits) + ".tmp", false},
      {"a plain .tmp file", "Current\\notes.tmp", false},
  };
  for (const Entry& e : files) machine_.WriteFile(InData(e.path), e.what);
  // A folder of the form, a link of the form to a file of another's, and a
  // folder of the build that is a junction to another's folder holding a
  // file of the form.
  const std::string folder = "Current\\" + Temp("dir", dead_);
  std::filesystem::create_directories(machine_.Host(InData(folder)));
  const std::string link = "Current\\" + Temp("link", dead_);
  ASSERT_TRUE(fs::CreateSymbolicLink(InData(link), "C:\\Victim\\secret.txt"));
  const std::string behind = "C:\\Victim\\linked\\" + Temp("y.txt", dead_);
  machine_.WriteFile(behind, "victim's temp");
  std::filesystem::remove_all(machine_.Host(InData("Current\\linked")));
  ASSERT_TRUE(fs::CreateJunction(InData("Current\\linked"), "C:\\Victim\\linked"));

  Sweep();

  for (const Entry& e : files) EXPECT_EQ(Exists(InData(e.path)), !e.removed) << e.what;
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host(InData(folder))));
  EXPECT_TRUE(std::filesystem::is_symlink(machine_.Host(InData(link))));
  EXPECT_EQ(machine_.ReadFile("C:\\Victim\\secret.txt"), "victim's");
  EXPECT_EQ(machine_.ReadFile(behind), "victim's temp");
  EXPECT_EQ(machine_.ReadFile(InData("Current\\" + kAppExe)), "app");
  EXPECT_EQ(machine_.ReadFile(InData("Current\\sub\\deep.txt")), "deep");
}

// Swapped between the folder's listing and the removal: the folder for a
// junction to another's folder holding the same name, or the temporary file
// for a link to another's file. The removal acts in the folder opened and on
// the entry itself: what a link leads to stays.
TEST_F(AbandonedCopiesTest, EntrySwappedAfterTheListingIsRemovedByHandleNeverThroughALink) {
  const std::string temp = Temp("deep.txt", dead_);
  machine_.WriteFile("C:\\Victim\\sub\\" + temp, "victim's temp");
  struct Case {
    const char* what;
    std::function<void()> swap;
    const char* gone;  // below Data: where the sweep's removal landed
  };
  const Case cases[] = {
      {"folder swapped for a junction",
       [&] {
         ASSERT_TRUE(fs::Rename(InData("Current\\sub"), InData("moved")));
         ASSERT_TRUE(fs::CreateJunction(InData("Current\\sub"), "C:\\Victim\\sub"));
       },
       "moved"},
      {"file swapped for a link",
       [&] {
         ASSERT_TRUE(fs::Remove(InData("Current\\sub\\" + temp)));
         ASSERT_TRUE(fs::CreateSymbolicLink(InData("Current\\sub\\" + temp), "C:\\Victim\\secret.txt"));
       },
       "Current\\sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (const auto sub = machine_.Host(InData("Current\\sub")); std::filesystem::is_symlink(sub)) {
      std::filesystem::remove(sub);  // the junction of the case before
    }
    std::filesystem::remove_all(machine_.Host(InData("moved")));
    machine_.WriteFile(InData("Current\\sub\\deep.txt"), "deep");
    machine_.WriteFile(InData("Current\\sub\\" + temp), "ended run's");
    bool swapped = false;
    testhold::SetHook([&](std::string_view point, std::string_view path) {
      if (swapped || point != testhold::kListed || path != InData("Current\\sub")) return;
      swapped = true;
      c.swap();
    });
    Sweep();
    testhold::SetHook({});
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(Exists(InData(std::string(c.gone) + "\\" + temp)));
    EXPECT_EQ(machine_.ReadFile("C:\\Victim\\sub\\" + temp), "victim's temp");
    EXPECT_EQ(machine_.ReadFile("C:\\Victim\\secret.txt"), "victim's");
  }
}

}  // namespace
}  // namespace updateplan
