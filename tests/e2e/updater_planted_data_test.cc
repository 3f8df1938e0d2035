// What a standard user (bob) plants in the Data folder, which every user can
// write, against the real ZarvoUpdate's maintenance as SYSTEM (its third
// attempt, as the Maintain task runs it once the first ones failed): a link
// in Current to another user's file is replaced without that file being
// read, so the run's outcome tells bob nothing of it; manifests that are
// links are never read; and a stored manifest that the checks of a fetched
// one refuse counts as missing, so nothing is repaired from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/sha256.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "whitelabels/current.h"

namespace {

namespace core = tavrilon::core;
namespace fs = platform::fs;
namespace stdfs = std::filesystem;

const core::Version kBuild{26, 8, 7, 1};

// Alice's files, which bob may not read.
constexpr const char* kAlicePin = "C:\\Users\\alice\\Documents\\pin.txt";
constexpr const char* kAliceManifest = "C:\\Users\\alice\\Documents\\build.json";
constexpr const char* kPin = "4711";

class PlantedData : public testing_support::UpdaterReleaseTest {
 protected:
  // Maintenance runs at their third attempt.
  PlantedData() : UpdaterReleaseTest({"-maintain", "-attempts", "3"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Install(kBuild));
    first_ = CurrentFiles();
    machine_.Machine().WriteFile(kAlicePin, kPin);
  }

  [[nodiscard]] std::string InData(const std::string& rest) const { return machine_.Paths().data + "\\" + rest; }

  // Runs `step` as bob, a standard user, through the layer; the test then
  // goes on as the machine's operator.
  void AsBob(const std::function<void()>& step) const {
    machine_.Machine().RunAs(machine_.BobSid(), false);
    step();
    machine_.Machine().RunAs(platform::machine::kSystemSid, true);
  }

  // Writes the whole file `path` as the caller; fails the test on failure.
  static void Write(const std::string& path, std::string_view content, std::uint32_t how = fs::kTruncate) {
    auto file = fs::OpenFile(path, fs::kWrite | fs::kCreate | how);
    ASSERT_TRUE(file) << file.error().Message();
    ASSERT_TRUE(file->Write(content));
    ASSERT_TRUE(file->Close());
  }

  // The manifest Data\<name>.json as it stands (an empty build when it does
  // not load).
  [[nodiscard]] core::BuildRepr Manifest(const std::string& name) const {
    core::BuildRepr build;
    auto loaded = build.Load(machine_.Machine().ReadFile(InData(name + ".json")));
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return build;
  }

  [[nodiscard]] bool IsLink(const std::string& path) const {
    return stdfs::is_symlink(machine_.Machine().Host(path));
  }

  std::map<std::string, std::string> first_;
};

// Bob links Current\pin.dat to alice's file, lists pin.dat in the build's
// manifest with a guess of its hash (and the file of that content beside the
// build), and makes the run apply the build to Current. The plan is the same
// whether his guess is right or not: the link counts as missing and is
// replaced by the build's file; alice's file is never read.
TEST_F(PlantedData, LinkInCurrentToAnotherUsersFileIsReplacedWithoutBeingRead) {
  const std::string app = whitelabels::CurrentConfig().WindowsExecutableName();
  for (const std::string& guess : {std::string(kPin), std::string("0000")}) {
    SCOPED_TRACE(guess == kPin ? "the right guess" : "a wrong guess");
    AsBob([&] {
      (void)fs::Remove(InData("Current\\pin.dat"));
      ASSERT_TRUE(fs::CreateSymbolicLink(InData("Current\\pin.dat"), kAlicePin));
      core::BuildRepr listed = installed_;
      listed.files->push_back({core::Sha256Sum(guess), static_cast<std::int64_t>(guess.size()), "", "pin.dat"});
      Write(InData(kBuild.String() + ".json"), listed.Save());
      Write(InData(kBuild.String() + "\\pin.dat"), guess);
      // An older build in Current, whose application differs: the run applies
      // the build.
      listed.version = {26, 8, 7, 0};
      Write(InData("Current.json"), listed.Save());
      Write(InData("Current\\" + app), "x", fs::kAppend);
    });
    const std::size_t plans = machine_.CountLines("Executing updateplan: 0 deletes, 2 updates");
    const std::size_t repairs = machine_.CountLines("missing or corrupt");

    EXPECT_EQ(Maintain(), 0);
    EXPECT_EQ(machine_.CountLines("Executing updateplan: 0 deletes, 2 updates"), plans + 1)
        << ::testing::PrintToString(machine_.LogLines());
    EXPECT_EQ(machine_.CountLines("missing or corrupt"), repairs);
    EXPECT_FALSE(IsLink(InData("Current\\pin.dat")));
    EXPECT_EQ(machine_.Machine().ReadFile(InData("Current\\pin.dat")), guess);
    EXPECT_EQ(machine_.Machine().ReadFile(InData("Current\\" + app)), first_.at(app));
    EXPECT_EQ(machine_.Machine().ReadFile(kAlicePin), kPin);
  }
}

// Current.json and the build's manifest planted as links to alice's file,
// which holds a manifest of another version: it is never read (its version
// never shows in the log), and each manifest is written anew in the link's
// place.
TEST_F(PlantedData, ManifestsThatAreLinksAreNeverRead) {
  core::BuildRepr alices = installed_;
  alices.version = {99, 1, 2, 3};
  machine_.Machine().WriteFile(kAliceManifest, alices.Save());
  for (const std::string& name : {std::string("Current"), kBuild.String()}) {
    SCOPED_TRACE(name);
    AsBob([&] {
      ASSERT_TRUE(fs::Remove(InData(name + ".json")));
      ASSERT_TRUE(fs::CreateSymbolicLink(InData(name + ".json"), kAliceManifest));
    });
    EXPECT_EQ(Maintain(), 0);
    EXPECT_EQ(machine_.CountLines("99.1.2.3"), 0u) << ::testing::PrintToString(machine_.LogLines());
    EXPECT_FALSE(IsLink(InData(name + ".json")));
    EXPECT_EQ(Manifest(name), installed_);
    EXPECT_EQ(CurrentFiles(), first_);
    EXPECT_EQ(machine_.Machine().ReadFile(kAliceManifest), alices.Save());
  }
}

// A stored manifest naming zarvod.exe twice, in two letter cases: refused as
// a fetched one would be, it counts as missing (written anew), and no repair
// deletes one of the two or waits to fetch it.
TEST_F(PlantedData, StoredManifestNamingOneFileTwiceIsRefused) {
  core::BuildRepr planted = installed_;
  planted.files->push_back({core::Sha256Sum("other"), 5, "", "ZARVOD.EXE"});
  for (const std::string& name : {std::string("Current"), kBuild.String()}) {
    SCOPED_TRACE(name);
    AsBob([&] { Write(InData(name + ".json"), planted.Save()); });
    const std::size_t refused = machine_.CountLines(R"(FileName "ZARVOD.EXE": same file as)");
    const std::size_t repairs = machine_.CountLines("missing or corrupt");
    EXPECT_EQ(Maintain(), 0);
    EXPECT_GT(machine_.CountLines(R"(FileName "ZARVOD.EXE": same file as)"), refused)
        << ::testing::PrintToString(machine_.LogLines());
    EXPECT_EQ(machine_.CountLines("missing or corrupt"), repairs);
    EXPECT_EQ(Manifest(name), installed_);
    EXPECT_EQ(CurrentFiles(), first_);
  }
}

}  // namespace
