// A release server at the built-in address that publishes faulty manifests
// and bodies to the real ZarvoUpdate, run as SYSTEM as the Maintain task runs
// it (from the third attempt on, where failed update checks and
// verifications no longer end the run): Current stays the build it was,
// whole, and nothing the server names adds a line to SYSTEM's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "release-fixture/tree.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "whitelabels/current.h"

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

const core::Version kFirst{26, 8, 7, 1};
const core::Version kSecond{26, 8, 7, 2};

class HostileRelease : public testing_support::UpdaterReleaseTest {
 protected:
  // Maintenance runs at their third attempt.
  HostileRelease() : UpdaterReleaseTest({"-maintain", "-attempts", "3"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Install(kFirst));
    first_ = CurrentFiles();
    ASSERT_EQ(first_.size(), 5u);
  }

  // Makes the server publish `build` as the channel's manifest, as it is.
  void Serve(const core::BuildRepr& build) const {
    std::ofstream(release_.Tree() / releasefixture::BuildListPath(buildinfo::kTavrilonName, buildinfo::kChannel),
                  std::ios::binary | std::ios::trunc)
        << core::ToJson(build);
  }

  // Expects Current to be the first build, whole, with its manifest.
  void ExpectFirstBuildWhole() const {
    const auto files = CurrentFiles();
    std::vector<std::string> names;
    for (const auto& [name, content] : files) names.push_back(name);
    EXPECT_TRUE(files == first_) << "Current holds " << ::testing::PrintToString(names);
    EXPECT_EQ(CurrentJson().version, kFirst);
  }

  std::map<std::string, std::string> first_;
};

// Each manifest is refused when it is fetched, with the reason in the log,
// and nothing of it reaches Data or Current.
TEST_F(HostileRelease, ManifestsNamingFilesWindowsWouldNotKeepAreRefusedAndCurrentStaysWhole) {
  const core::BuildRepr good = release_.Publish(kSecond);
  ASSERT_TRUE(good.files.has_value());
  auto with = [&](std::vector<core::FileRepr> added) {
    core::BuildRepr bad = good;
    for (auto& file : added) {
      file.sha256 = good.files->front().sha256;
      file.size = good.files->front().size;
      bad.files->push_back(std::move(file));
    }
    return bad;
  };
  struct Case {
    const char* name;
    core::BuildRepr manifest;
    std::string reason;
  };
  const Case cases[] = {
      {"a file, and a file in a folder of its name", with({{"", 0, "", "d"}, {"", 0, "\\d", "e.txt"}}),
       R"(Path "\\d" FileName "e.txt": in a folder that is the file Path "" FileName "d": invalid build)"},
      {"a file in a folder, and a file of the folder's name in another case",
       with({{"", 0, "sub", "e.txt"}, {"", 0, "", "SUB"}}),
       R"(Path "" FileName "SUB": a folder of Path "sub" FileName "e.txt": invalid build)"},
      {"the console's input", with({{"", 0, "", "CONIN$"}}), "device name in FileName"},
      {"the console's output", with({{"", 0, "", "conout$.log"}}), "device name in FileName"},
      {"the clock", with({{"", 0, "\\Clock$", "x"}}), "device name in Path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.manifest);
    const std::size_t before = machine_.CountLines(c.reason);
    EXPECT_EQ(Maintain(), 0);
    EXPECT_GT(machine_.CountLines(c.reason), before) << ::testing::PrintToString(machine_.LogLines());
    ExpectFirstBuildWhole();
    EXPECT_FALSE(stdfs::exists(machine_.Machine().Host(machine_.Paths().data + "\\" + kSecond.String() + ".json")));
  }
}

TEST_F(HostileRelease, FileNameWithALineBreakCannotAddALineToTheLog) {
  const core::BuildRepr good = release_.Publish(kSecond);
  core::BuildRepr bad = good;
  core::FileRepr forged = good.files->front();
  forged.file_name = "x.txt\n2026/01/01 00:00:00.000000 forged line";
  bad.files->push_back(forged);
  Serve(bad);
  EXPECT_EQ(Maintain(), 0);

  const auto lines = machine_.LogLines();
  std::size_t shown = 0;
  for (const auto& line : lines) {
    if (line.find("forged line") == std::string::npos) continue;
    EXPECT_NE(line.find(R"("x.txt\n2026/01/01 00:00:00.000000 forged line")"), std::string::npos) << line;
    ++shown;
  }
  EXPECT_GT(shown, 0u) << ::testing::PrintToString(lines);
  ExpectFirstBuildWhole();
}

// The new application keeps arriving with wrong bytes: its download fails at
// every run, and the run that goes on to apply the build finds a file it
// cannot write, so it moves nothing into Current, not even the file the new
// build adds (which the repair of Current against the old build would leave).
TEST_F(HostileRelease, BuildWhoseApplicationArrivesWithWrongBytesLeavesCurrentAtTheOldBuild) {
  const core::BuildRepr second = release_.Publish(kSecond, {{"resources/added.txt", "new in this build"}});
  const std::string app = whitelabels::CurrentConfig().WindowsExecutableName();
  const auto entry = std::find_if(second.files->begin(), second.files->end(),
                                  [&](const core::FileRepr& f) { return f.file_name == app; });
  ASSERT_NE(entry, second.files->end());
  const stdfs::path blob = release_.Tree() / releasefixture::BlobPath(entry->sha256);
  std::string wrong = testing_support::HostFile(blob);
  ASSERT_FALSE(wrong.empty());
  wrong.back() = static_cast<char>(wrong.back() ^ 0x55);
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << wrong;

  EXPECT_EQ(Maintain(), 0);
  EXPECT_GT(machine_.CountLines("files could not be copied"), 0u) << ::testing::PrintToString(machine_.LogLines());
  ExpectFirstBuildWhole();
}

}  // namespace
