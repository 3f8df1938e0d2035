// A maintenance run as SYSTEM killed while it applies a newer build, right
// after its first file (the application) went into Current, against the real
// ZarvoUpdate on a simulated machine with a release server at the built-in
// address that no longer serves the older build's files. The next normal run
// finishes the apply: Current is the new build, whole, with its application,
// without the killed run's temporary files, and Current.json names it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/path/files/tempfile.h"
#include "platform/process.h"
#include "release-fixture/client_build.h"
#include "release-fixture/tree.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/sha256.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "testing/scoped_env.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"

namespace {

namespace core = tavrilon::core;
namespace proc = platform::process;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::UpdaterMachine;
using testing_support::WaitFor;

// A run and the runs it starts may take a while on a loaded machine.
constexpr std::chrono::milliseconds kRunLimit = 300s;

const core::Version kFirst{26, 8, 7, 1};
const core::Version kSecond{26, 8, 7, 2};
constexpr const char* kHoldFolder = "C:\\TestHold";

class KilledApply : public testing_support::UpdaterReleaseTest {
 protected:
  void SetUp() override {
    Scratch().RunAs(platform::machine::kSystemSid, true);  // the machine's operator
    ASSERT_NO_FATAL_FAILURE(release_.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER));
    ASSERT_NO_FATAL_FAILURE(release_.Start());
  }

  [[nodiscard]] const testing_support::ScratchMachine& Scratch() const { return machine_.Machine(); }

  // A maintenance run as SYSTEM, which ends with 0.
  void MaintainAsSystem() const { EXPECT_EQ(Maintain(), 0) << ::testing::PrintToString(machine_.LogLines()); }

  // The version Data\<name>.json names; nullopt when it is missing or does
  // not load.
  [[nodiscard]] std::optional<core::Version> Manifest(const std::string& name) const {
    const std::string path = machine_.Paths().data + "\\" + name + ".json";
    if (!stdfs::exists(Scratch().Host(path))) return std::nullopt;
    core::BuildRepr build;
    if (!build.Load(Scratch().ReadFile(path))) return std::nullopt;
    return build.version;
  }

  // Every file below Current ("sub/name", host separators) with its SHA-256.
  [[nodiscard]] std::map<std::string, std::string> CurrentSums() const {
    std::map<std::string, std::string> out;
    const stdfs::path root = Scratch().Host(machine_.Paths().current);
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = stdfs::relative(entry.path(), root).generic_string();
      std::string windows = relative;
      for (char& c : windows) c = c == '/' ? '\\' : c;
      out[relative] = core::Sha256Sum(Scratch().ReadFile(machine_.Paths().current + "\\" + windows));
    }
    return out;
  }

  // What Current holds when it is `build`, whole.
  [[nodiscard]] static std::map<std::string, std::string> Whole(const core::BuildRepr& build) {
    std::map<std::string, std::string> out;
    for (const core::FileRepr& file : *build.files) {
      std::string folder = file.path;
      while (!folder.empty() && (folder.front() == '\\' || folder.front() == '/')) folder.erase(0, 1);
      for (char& c : folder) c = c == '\\' ? '/' : c;
      out[(folder.empty() ? "" : folder + "/") + file.file_name] = file.sha256;
    }
    return out;
  }

  // The plan's temporary files below Current.
  [[nodiscard]] std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const auto& [name, sum] : CurrentSums()) {
      if (files::TempOwner(stdfs::path(name).filename().string(), "tmp")) out.push_back(name);
    }
    return out;
  }
};

TEST_F(KilledApply, RunKilledRightAfterTheApplicationWentInIsFinishedByTheNextRun) {
  const core::BuildRepr first = release_.Publish(kFirst);
  MaintainAsSystem();  // installs the first build
  ASSERT_EQ(Manifest("Current"), kFirst);
  ASSERT_EQ(CurrentSums(), Whole(first));

  const core::BuildRepr second = release_.Publish(kSecond);
  // Held right after the first new file went into Current, and killed there.
  Scratch().WriteFile(std::string(kHoldFolder) + "\\renamed.hold", "");
  std::optional<proc::ProcessInformation> held;
  {
    const testing_support::ScopedEnv hold("ZARVO_TEST_HOLD", kHoldFolder);
    auto started = machine_.Start(UpdaterMachine::System(), {"-maintain"});
    ASSERT_TRUE(started) << started.error().Message();
    held = std::move(*started);
  }
  ASSERT_TRUE(WaitFor([&] { return stdfs::exists(Scratch().Host(std::string(kHoldFolder) + "\\renamed.reached")); },
                      kRunLimit))
      << ::testing::PrintToString(machine_.LogLines());
  ASSERT_TRUE(proc::TerminateProcess(held->process, 1));
  ASSERT_EQ(proc::WaitForSingleObject(held->process, 60000).value_or(proc::kWaitTimeout), proc::kWaitObject0);
  stdfs::remove(Scratch().Host(std::string(kHoldFolder) + "\\renamed.hold"));
  ASSERT_TRUE(WaitFor([&] { return !machine_.UpdaterRunning(); }, kRunLimit));

  // What the killed run left: the new application in place, the rest old,
  // the other new copies as its temporary files, Current.json the old build.
  ASSERT_EQ(releasefixture::ReadStamp(Scratch().Host(machine_.Paths().current_exe)), kSecond)
      << "the application is the first file the plan puts in place";
  ASSERT_EQ(Manifest("Current"), kFirst);
  ASSERT_FALSE(Temporaries().empty());

  // The server no longer has the older build's files.
  std::set<std::string> kept;
  for (const core::FileRepr& file : *second.files) kept.insert(file.sha256);
  for (const core::FileRepr& file : *first.files) {
    if (!kept.contains(file.sha256)) stdfs::remove(release_.Tree() / releasefixture::BlobPath(file.sha256));
  }

  MaintainAsSystem();

  EXPECT_EQ(Manifest("Current"), kSecond);
  EXPECT_EQ(releasefixture::ReadStamp(Scratch().Host(machine_.Paths().current_exe)), kSecond);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(CurrentSums(), Whole(second)) << ::testing::PrintToString(machine_.LogLines());
}

}  // namespace
