/*
 * Runs the folder lookups against a scratch machine whose stored data decides what the
 * known-folder queries answer. Tests break that data with the fixture's helpers, set variables
 * through EnvGuard, and then check both the path returned and the fallback lines in the log. The
 * last test watches the COM state of a thread of its own.
 */
#include "pkg/path/systempath/systempath.h"

#include <thread>

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "platform/env.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace systempath {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void Set(const std::string& name, std::optional<std::string> value) {
    // The old value is saved before the change, with nullopt for a variable that was not set, so
    // the destructor can tell unset from empty.
    saved_.emplace_back(name, platform::Getenv(name));
    if (value) {
      platform::Setenv(name, *value);
    } else {
      platform::Unsetenv(name);
    }
  }
  // Restores from newest to oldest. A variable set twice, like PROGRAMDATA below, has two entries,
  // and the original value must be written last.
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        platform::Setenv(it->first, *it->second);
      } else {
        platform::Unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class SystemPathTest : public ::testing::Test {
 protected:
  // Makes the machine's ProgramData known-folder query fail.
  void BreakProgramDataQuery() {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info.has_value());
    // An empty folder in the machine's data is what makes the query fail.
    info->program_data = "";
    ASSERT_TRUE(platform::machine::Save(machine_.Root(), *info));
  }

  // Takes the profile from every account.
  void RemoveProfiles() {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info.has_value());
    for (auto& account : info->accounts) account.profile.clear();
    ASSERT_TRUE(platform::machine::Save(machine_.Root(), *info));
  }

  testing_support::ScratchMachine machine_;
  // Declared after machine_, so it is destroyed first and the variables are restored while the
  // scratch machine still exists.
  EnvGuard env_;
};

TEST_F(SystemPathTest, KnownFoldersOfTheConsoleUser) {
  EXPECT_EQ(AppData()->Raw(), "C:/Users/alice/AppData/Roaming");
  EXPECT_EQ(ProgramData()->Raw(), "C:/ProgramData");
  EXPECT_EQ(Desktop()->Raw(), "C:/Users/alice/Desktop");
  EXPECT_EQ(KnownFolder(platform::KnownFolderId::LocalAppData)->Raw(), "C:/Users/alice/AppData/Local");
}

TEST_F(SystemPathTest, KnownFolderWithoutIdentifierFails) {
  auto folder = KnownFolder(std::nullopt);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Message(), "folderID is nil");
}

TEST_F(SystemPathTest, ProgramDataFallsBackToVariableThenFixedPath) {
  BreakProgramDataQuery();
  {
    env_.Set("PROGRAMDATA", "D:\\Shared\\");
    logger::Capture log;
    // The variable's value is converted as well: backslashes become '/' and the trailing one is
    // gone.
    EXPECT_EQ(ProgramData()->Raw(), "D:/Shared");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Lines()[0].starts_with("known folder fallback for PROGRAMDATA: ")) << log.Lines()[0];
  }
  env_.Set("PROGRAMDATA", std::nullopt);
  logger::Capture log;
  EXPECT_EQ(ProgramData()->Raw(), "C:/ProgramData");
  // Still one line: the failed query is logged, but moving on from the missing variable to the
  // fixed path is not.
  EXPECT_EQ(log.Lines().size(), 1u);
}

// An account without a profile has no AppData and no Desktop known folder.
TEST_F(SystemPathTest, ProfileFoldersFallBackToVariables) {
  RemoveProfiles();
  // Checks the setup: without a failing query the steps below would never reach the variables.
  ASSERT_FALSE(KnownFolder(platform::KnownFolderId::RoamingAppData).has_value());

  env_.Set("APPDATA", std::nullopt);
  auto appdata = AppData();
  ASSERT_FALSE(appdata.has_value());
  EXPECT_EQ(appdata.error().Message(), "APPDATA is not set");
  env_.Set("APPDATA", "C:\\Roam");
  EXPECT_EQ(AppData()->Raw(), "C:/Roam");

  // Empty rather than unset, to show that Desktop treats an empty profile as missing.
  env_.Set("USERPROFILE", "");
  auto desktop = Desktop();
  ASSERT_FALSE(desktop.has_value());
  EXPECT_EQ(desktop.error().Message(), "could not determine user profile path");
  env_.Set("USERPROFILE", "C:\\Profile\\");
  // Capturing starts after the failed lookups above, so the single line expected belongs to the
  // next call.
  logger::Capture log;
  EXPECT_EQ(Desktop()->Raw(), "C:/Profile/Desktop");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Lines()[0].starts_with("known folder fallback for Desktop: ")) << log.Lines()[0];
}

TEST_F(SystemPathTest, KnownFolderBalancesComOnItsThread) {
  // COM modes belong to a thread, so a new one starts without any. Joining it keeps its checks
  // inside this test.
  std::thread([] {
    // A fresh thread: the query initialises COM and must undo it.
    ASSERT_TRUE(KnownFolder(platform::KnownFolderId::ProgramData).has_value());
    // S_OK means that COM was not initialised here any more. A leftover apartment-threaded mode
    // would make this call fail.
    EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kS_OK);
    // The thread now runs in the other mode: the query works and leaves it alone.
    ASSERT_TRUE(KnownFolder(platform::KnownFolderId::ProgramData).has_value());
    // S_FALSE shows that the multithreaded mode is still in force. Had the query released it, this
    // call would be a first initialisation and return S_OK.
    EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kS_FALSE);
    // Two calls succeeded on this thread, S_OK and S_FALSE, so two releases are due.
    platform::CoUninitialize();
    platform::CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace systempath
