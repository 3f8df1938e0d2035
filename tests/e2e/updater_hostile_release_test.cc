// A release server at the built-in address that publishes faulty manifests
// and bodies to the real ZarvoUpdate, run as SYSTEM as the Maintain task runs
// it (from the third attempt on, where failed update checks and
// verifications no longer end the run): Current stays the build it was,
// whole, and nothing the server names adds a line to SYSTEM's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/release_server/release_server.h"
#include "release-fixture/client_build.h"
#include "release-fixture/publish.h"
#include "release-fixture/tree.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/version.h"
#include "testing/updater_machine.h"
#include "whitelabels/current.h"

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;
using testing_support::UpdaterMachine;

const core::Version kFirst{26, 8, 7, 1};
const core::Version kSecond{26, 8, 7, 2};

std::string HostFile(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostileRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // The updater's own version: its self-update is not due.
    const stdfs::path setup = Fixture() / "boot" / "Setup.exe";
    stdfs::create_directories(setup.parent_path());
    std::ofstream(setup, std::ios::binary) << "bootstrapper";
    auto self = core::ParseVersion(buildinfo::kVersion);
    ASSERT_TRUE(self) << self.error().Message();
    auto boot = releasefixture::PublishBootstrapper(
        Tree(), {.release = {buildinfo::kTavrilonName, buildinfo::kChannel, *self, ""}, .files = {setup}});
    ASSERT_TRUE(boot) << boot.error().Message();
    Publish(kFirst);
    auto address = fakes::BuiltinReleaseServer();
    ASSERT_TRUE(address) << address.error().Message();
    auto server = fakes::ReleaseServer::Start({.tree = Tree(), .prefix = address->path, .port = address->port});
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);

    // The first install, by a maintenance run as SYSTEM.
    ASSERT_EQ(Maintain(), 0) << ::testing::PrintToString(machine_.LogLines());
    first_ = CurrentFiles();
    ASSERT_EQ(first_.size(), 5u);
    ASSERT_EQ(CurrentJson().version, kFirst);
  }

  [[nodiscard]] stdfs::path Fixture() const { return machine_.Machine().Root() / "release"; }
  [[nodiscard]] stdfs::path Tree() const { return Fixture() / "tree"; }

  // Publishes the stand-ins' build of `version`, with `added` files (path
  // relative to the build, content) beside them; returns its manifest.
  core::BuildRepr Publish(const core::Version& version, const std::map<std::string, std::string>& added = {}) const {
    const stdfs::path folder = Fixture() / ("build-" + version.String());
    auto files = releasefixture::MakeClientBuild(folder, testing_support::StandInBuild(version));
    EXPECT_TRUE(files) << files.error().Message();
    for (const auto& [name, content] : added) {
      stdfs::create_directories((folder / name).parent_path());
      std::ofstream(folder / name, std::ios::binary) << content;
    }
    auto build = releasefixture::PublishBuild(Tree(), folder,
                                              {buildinfo::kTavrilonName, buildinfo::kChannel, version, ""});
    EXPECT_TRUE(build) << build.error().Message();
    return build.value_or(core::BuildRepr{});
  }

  // Makes the server publish `build` as the channel's manifest, as it is.
  void Serve(const core::BuildRepr& build) const {
    std::ofstream(Tree() / releasefixture::BuildListPath(buildinfo::kTavrilonName, buildinfo::kChannel),
                  std::ios::binary | std::ios::trunc)
        << core::ToJson(build);
  }

  // A maintenance run as SYSTEM at its third attempt; its exit code.
  int Maintain() const { return machine_.Run(UpdaterMachine::System(), {"-maintain", "-attempts", "3"}, false).code; }

  // The runs a failing run would start again do not outlive the test.
  void TearDown() override { machine_.EndRuns(); }

  // Every file below Current (temporary files included) by its host path
  // relative to Current, with its content.
  [[nodiscard]] std::map<std::string, std::string> CurrentFiles() const {
    std::map<std::string, std::string> out;
    const stdfs::path root = machine_.Machine().Host(machine_.Paths().current);
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[stdfs::relative(entry.path(), root).generic_string()] = HostFile(entry.path());
    }
    return out;
  }

  [[nodiscard]] core::BuildRepr CurrentJson() const {
    core::BuildRepr build;
    auto loaded = build.Load(machine_.Machine().ReadFile(machine_.Paths().data + "\\Current.json"));
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return build;
  }

  // Expects Current to be the first build, whole, with its manifest.
  void ExpectFirstBuildWhole() const {
    const auto files = CurrentFiles();
    std::vector<std::string> names;
    for (const auto& [name, content] : files) names.push_back(name);
    EXPECT_TRUE(files == first_) << "Current holds " << ::testing::PrintToString(names);
    EXPECT_EQ(CurrentJson().version, kFirst);
  }

  UpdaterMachine machine_;
  std::unique_ptr<fakes::ReleaseServer> server_;
  std::map<std::string, std::string> first_;
};

// Each manifest is refused when it is fetched, with the reason in the log,
// and nothing of it reaches Data or Current.
TEST_F(HostileRelease, ManifestsNamingFilesWindowsWouldNotKeepAreRefusedAndCurrentStaysWhole) {
  const core::BuildRepr good = Publish(kSecond);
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
  const core::BuildRepr good = Publish(kSecond);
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
  const core::BuildRepr second = Publish(kSecond, {{"resources/added.txt", "new in this build"}});
  const std::string app = whitelabels::CurrentConfig().WindowsExecutableName();
  const auto entry = std::find_if(second.files->begin(), second.files->end(),
                                  [&](const core::FileRepr& f) { return f.file_name == app; });
  ASSERT_NE(entry, second.files->end());
  const stdfs::path blob = Tree() / releasefixture::BlobPath(entry->sha256);
  std::string wrong = HostFile(blob);
  ASSERT_FALSE(wrong.empty());
  wrong.back() = static_cast<char>(wrong.back() ^ 0x55);
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << wrong;

  EXPECT_EQ(Maintain(), 0);
  EXPECT_GT(machine_.CountLines("files could not be copied"), 0u) << ::testing::PrintToString(machine_.LogLines());
  ExpectFirstBuildWhole();
}

}  // namespace
