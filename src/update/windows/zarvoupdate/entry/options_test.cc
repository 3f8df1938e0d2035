/*
 * Checks the way from an argument list to a mode: which flags exist, what values they store, what
 * the usage text shows and which mode wins. The tests call plain functions and need no simulated
 * machine. One of them parses what MaintainArgs builds, which ties the writer of a maintenance
 * command line to its reader.
 */
#include "update/windows/zarvoupdate/entry/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/windows/zarvoupdate/entry/internal.h"

namespace entry {
namespace {

TEST(CommandLine, DefinesOneBooleanFlagPerTaskSwitch) {
  std::vector<std::string> names;
  for (const tasks::Task* task : TaskTable()) names.push_back(task->ZarvoUpdateArg());
  EXPECT_EQ(names, (std::vector<std::string>{"start", "launch", "autostart", "maintain", "update", "ensure-shellext",
                                             "remove-shellext", "restartexplorer", "startvssservice",
                                             "uninstalloldclient"}));
  // Sets one switch at a time and looks at all ten flags, so a flag that shares its storage or
  // name with another is caught.
  for (const tasks::Task* task : TaskTable()) {
    auto options = ParseCommandLine(std::vector<std::string>{task->argument});
    ASSERT_TRUE(options) << task->argument << ": " << options.error().Message();
    for (const tasks::Task* other : TaskTable()) {
      EXPECT_EQ(options->TaskFlag(*other), other == task) << task->argument << " set " << other->argument;
    }
  }
}

TEST(CommandLine, OwnFlagsTakeTheirValuesAndTheRestIsKept) {
  // Mixes the accepted spellings: one or two dashes, and a value after a space or after "=". The
  // "=" at the end of "abc=" must survive as part of the value, and the SID, which is no flag,
  // ends up in `rest`.
  auto options = ParseCommandLine(std::vector<std::string>{"-usr", "abc=", "--attempts=3", "-install", "-uninstall",
                                                           "-zarvocloudproto", "zarvo://x", "-test", "-stdout",
                                                           "-ui", "S-1-5-21-1"});
  ASSERT_TRUE(options) << options.error().Message();
  EXPECT_EQ(options->usr, "abc=");
  EXPECT_EQ(options->attempts, 3);
  EXPECT_TRUE(options->install && options->uninstall && options->test && options->stdout_log && options->ui);
  EXPECT_EQ(options->zarvocloudproto, "zarvo://x");
  EXPECT_EQ(options->rest, std::vector<std::string>{"S-1-5-21-1"});
}

TEST(CommandLine, OnlyUiHasAHelpText) {
  const std::string usage = Usage("ZarvoUpdate.exe");
  EXPECT_NE(usage.find("  -ui\n    \tShow the progressbar\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  -ensure-shellext\n    \t\n"), std::string::npos) << usage;
  std::size_t texts = 0;
  // In the usage text a tab comes before each help text, and a flag without one has a line break
  // right after the tab. Counting the tabs followed by something else therefore counts the texts.
  for (std::size_t at = usage.find('\t'); at != std::string::npos; at = usage.find('\t', at + 1)) {
    if (at + 1 < usage.size() && usage[at + 1] != '\n') ++texts;
  }
  EXPECT_EQ(texts, 1u) << usage;
}

TEST(CommandLine, ReRunArgumentsParseBackToTheCountUiAndUser) {
  // Both values matter, because MaintainArgs writes -ui for true and nothing at all for false.
  for (const bool ui : {false, true}) {
    internal::Run run;
    run.options.ui = ui;
    run.user = {"alice", "DESKTOP-SIM", "S-1-5-21-1-1001", localpath::LPath::FromRaw("C:/Users/alice/AppData/Roaming"),
                localpath::LPath::FromRaw("C:/Users/alice/AppData/Roaming/Zarvo/ServiceDiscovery")};
    auto options = ParseCommandLine(internal::MaintainArgs(run, 4));
    ASSERT_TRUE(options) << options.error().Message();
    EXPECT_TRUE(options->TaskFlag(tasks::kTaskMaintain));
    EXPECT_EQ(options->attempts, 4);
    EXPECT_EQ(options->ui, ui);
    // Compares the encoded form, so this shows that the text passes through the parser unchanged,
    // not that it decodes.
    EXPECT_EQ(options->usr, run.user.Encode());
    EXPECT_TRUE(options->rest.empty());
  }
}

// Several cases name the losing flag first, such as "-maintain -install", to show that the
// position on the command line does not count. Others give an empty protocol URL, which must
// behave as if the flag were absent. A change to the order of tests in SelectMode has to be
// matched here.
TEST(SelectModeTest, TheFirstModeInTableOrderWins) {
  const std::vector<std::pair<std::vector<std::string>, Mode>> cases = {
      {{}, Mode::kFallback},
      {{"-ui", "-attempts", "2", "-test"}, Mode::kFallback},
      {{"-maintain", "-install"}, Mode::kInstall},
      {{"-update"}, Mode::kMaintain},
      {{"-maintain"}, Mode::kMaintain},
      {{"-launch", "-update"}, Mode::kLaunch},
      {{"-start", "-launch"}, Mode::kStart},
      {{"-install", "-zarvocloudproto=zarvo://a"}, Mode::kProtocolProxy},
      {{"-zarvocloudproto=", "-start"}, Mode::kStart},
      {{"-zarvocloudproto", ""}, Mode::kFallback},
      {{"-zarvocloudproto", "x", "-autostart"}, Mode::kAutostart},
      {{"-uninstalloldclient", "-uninstall"}, Mode::kUninstall},
      {{"-remove-shellext", "-ensure-shellext"}, Mode::kEnsureShellext},
      {{"-restartexplorer", "-remove-shellext"}, Mode::kRemoveShellext},
      {{"-startvssservice", "-restartexplorer"}, Mode::kRestartExplorer},
      {{"-uninstalloldclient", "-startvssservice"}, Mode::kStartVssService},
      {{"-uninstalloldclient", "S-1-5-21-1"}, Mode::kUninstallOldClient},
  };
  for (const auto& [args, mode] : cases) {
    auto options = ParseCommandLine(args);
    ASSERT_TRUE(options) << testing::PrintToString(args);
    EXPECT_EQ(SelectMode(*options), mode) << testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace entry
