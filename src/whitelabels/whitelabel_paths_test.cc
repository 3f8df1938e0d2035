// The brand's folder operations on a scratch simulated machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pkg/logger/logger.h"
#include "platform/env.h"
#include "testing/scoped_env.h"
#include "testing/scratch_machine.h"
#include "whitelabels/whitelabel.h"

namespace whitelabels {
namespace {

using testing_support::ScopedEnv;

// Throws where a test would use ASSERT, because a fatal gtest assertion needs a function that
// returns void; gtest reports the exception as a failure.
Whitelabel Load(const char* id) {
  auto config = LoadWhitelabelConfig(id);
  if (!config) throw std::runtime_error(config.error().Message());
  return Whitelabel(std::move(*config));
}

class WhitelabelPaths : public ::testing::Test {
 protected:
  // Members are built in the order they stand here. The machine comes before anything that could
  // use it, and old_ must follow kestrune_, from which it is initialised.
  testing_support::ScratchMachine machine_;
  ScopedEnv profile_{"USERPROFILE", "C:\\Users\\alice"};
  Whitelabel kestrune_ = Load("kestrune");
  WhitelabelOldDesktopData old_ = *kestrune_.OldAppConfig();
};

TEST_F(WhitelabelPaths, BrandFoldersLieBelowTheKnownFolders) {
  auto app_data = kestrune_.AppDataPath();
  ASSERT_TRUE(app_data.has_value()) << app_data.error().Message();
  EXPECT_EQ(app_data->Raw(), "C:/Users/alice/AppData/Roaming/KestruneCloud");
  EXPECT_EQ(kestrune_.ProgramDataPath().Raw(), "C:/ProgramData/KestruneCloud");
}

TEST_F(WhitelabelPaths, AppDataPathFailsWhenTheUserHasNoAppDataFolder) {
  // The folder and the APPDATA variable are both taken away, so neither can supply a path and the
  // lookup ends with the variable's error.
  std::filesystem::remove_all(machine_.Host("C:\\Users\\alice\\AppData\\Roaming"));
  ScopedEnv appdata("APPDATA", std::nullopt);
  auto app_data = kestrune_.AppDataPath();
  ASSERT_FALSE(app_data.has_value());
  EXPECT_EQ(app_data.error().Message(), "APPDATA is not set");
}

// The three steps build on each other: with neither folder there is an error, then Local alone is
// found, then Roaming is added while Local still exists, which shows that Roaming wins.
TEST_F(WhitelabelPaths, OldAppDataPrefersRoamingThenLocal) {
  auto missing = old_.OldAppDataPath();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "no appdata");

  machine_.WriteFile("C:\\Users\\alice\\AppData\\Local\\Kestrune\\Kestrune\\settings.ini", "x");
  auto local = old_.OldAppDataPath();
  ASSERT_TRUE(local.has_value()) << local.error().Message();
  EXPECT_EQ(local->Raw(), "C:/Users/alice/AppData/Local/Kestrune/Kestrune");

  machine_.WriteFile("C:\\Users\\alice\\AppData\\Roaming\\Kestrune\\Kestrune\\settings.ini", "x");
  auto roaming = old_.OldAppDataPath();
  ASSERT_TRUE(roaming.has_value()) << roaming.error().Message();
  EXPECT_EQ(roaming->Raw(), "C:/Users/alice/AppData/Roaming/Kestrune/Kestrune");
}

// With an empty old application name, the last path element becomes ZarvoWorld, below the old
// organization's folder.
TEST_F(WhitelabelPaths, OldAppDataNamesZarvoWorldWhenTheBrandHasNoOldApplicationName) {
  WhitelabelConfig config = kestrune_.Config();
  config.old_organization_name = "Zarvo";
  config.old_application_name = "";
  auto old = *Whitelabel(config).OldAppConfig();
  machine_.WriteFile("C:\\Users\\alice\\AppData\\Roaming\\Zarvo\\ZarvoWorld\\a", "x");
  auto path = old.OldAppDataPath();
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(path->Raw(), "C:/Users/alice/AppData/Roaming/Zarvo/ZarvoWorld");
}

TEST_F(WhitelabelPaths, OldAppDataWithoutHomeFolderLogsAndFails) {
  // An unset and an empty variable must fail alike. The capture is made anew in each pass, so it
  // holds just that pass's line.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv unset("USERPROFILE", value);
    logger::Capture log;
    auto path = old_.OldAppDataPath();
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().Message(), "%USERPROFILE% is not defined");
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"warning: could not find home directory: %USERPROFILE% is not defined"});
  }
}

// The bundle path starts with /Applications/ and has no drive letter, so turning it into an
// absolute path panics here.
TEST_F(WhitelabelPaths, OldAppBundlePathIsNoWindowsPath) {
  EXPECT_THROW((void)old_.OldAppBundlePath(), errors::Panic);
}

}  // namespace
}  // namespace whitelabels
