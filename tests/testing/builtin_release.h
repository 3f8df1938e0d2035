// A release server at the built-in address for whole-program tests of the
// updater: a release tree on the scratch machine's host folder that publishes
// the stand-ins' builds and a bootstrapper, served where the updater looks
// for its releases; and a fixture with the updater installed that serves such
// a tree and runs maintenance as SYSTEM.
//
// Header only: its users link zarvo_updater_machine, zarvo_release_fixture,
// zarvo_release_fixture_testing, zarvo_builtin_ports and zarvo_buildinfo.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/release_server/release_server.h"
#include "release-fixture/client_build.h"
#include "release-fixture/publish.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/version.h"
#include "testing/scratch_machine.h"
#include "testing/updater_machine.h"

namespace testing_support {

// The content of the host file `path` (empty when it cannot be read).
inline std::string HostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The version of the updater under test.
inline tavrilon::core::Version UpdaterVersion() { return tavrilon::core::ParseVersion(buildinfo::kVersion).value(); }

// The brand's release tree below <machine root>/release (its host folder
// only: the machine's programs do not see it) and, once started, the server
// at the built-in release-server address over it.
class BuiltinRelease {
 public:
  // Files added to a build: path relative to the build ("sub/x.txt") ->
  // content.
  using Added = std::map<std::string, std::string>;

  explicit BuiltinRelease(const ScratchMachine& machine) : fixture_(machine.Root() / "release") {}

  [[nodiscard]] std::filesystem::path Fixture() const { return fixture_; }
  [[nodiscard]] std::filesystem::path Tree() const { return fixture_ / "tree"; }

  // Publishes the host file `program` (by default a file holding
  // "bootstrapper", as nothing runs it) as the bootstrapper of `version` (by
  // default the updater's own: its self-update is not due). Fails the test
  // fatally when it cannot.
  void PublishBootstrapper(const std::filesystem::path& program = {},
                           const tavrilon::core::Version& version = UpdaterVersion()) const {
    const std::filesystem::path setup = fixture_ / "boot" / "Setup.exe";
    std::filesystem::create_directories(setup.parent_path());
    if (program.empty()) {
      std::ofstream(setup, std::ios::binary | std::ios::trunc) << "bootstrapper";
    } else {
      std::filesystem::copy_file(program, setup, std::filesystem::copy_options::overwrite_existing);
    }
    auto boot = releasefixture::PublishBootstrapper(
        Tree(), {.release = {buildinfo::kTavrilonName, buildinfo::kChannel, version, ""}, .files = {setup}});
    ASSERT_TRUE(boot) << boot.error().Message();
  }

  // Publishes the stand-ins' build of `version` (every program stamped with
  // it) with the `added` files beside its own on the brand's channel; returns
  // its manifest. Fails the test and gives an empty build when it cannot.
  tavrilon::core::BuildRepr Publish(const tavrilon::core::Version& version, const Added& added = {}) const {
    const std::filesystem::path folder = fixture_ / ("build-" + version.String());
    auto made = releasefixture::MakeClientBuild(folder, StandInBuild(version));
    EXPECT_TRUE(made) << made.error().Message();
    for (const auto& [name, content] : added) {
      std::filesystem::create_directories((folder / name).parent_path());
      std::ofstream(folder / name, std::ios::binary) << content;
    }
    auto build =
        releasefixture::PublishBuild(Tree(), folder, {buildinfo::kTavrilonName, buildinfo::kChannel, version, ""});
    EXPECT_TRUE(build) << build.error().Message();
    return build.value_or(tavrilon::core::BuildRepr{});
  }

  // Starts the server at the built-in address over the tree (what is
  // published later is served as well). Fails the test fatally when it cannot.
  void Start() {
    auto address = fakes::BuiltinReleaseServer();
    ASSERT_TRUE(address) << address.error().Message();
    auto server = fakes::ReleaseServer::Start({.tree = Tree(), .prefix = address->path, .port = address->port});
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
  }

  // The started server.
  [[nodiscard]] const fakes::ReleaseServer& Server() const { return *server_; }

 private:
  std::filesystem::path fixture_;
  std::unique_ptr<fakes::ReleaseServer> server_;
};

// A machine with the updater (UpdaterMachine) and its BuiltinRelease, not
// started until Install. Maintain() runs maintenance as SYSTEM with the
// arguments given at construction, as the Maintain task starts it. The runs
// a run started (and a failing one would start again) do not outlive a test.
class UpdaterReleaseTest : public ::testing::Test {
 protected:
  explicit UpdaterReleaseTest(std::vector<std::string> maintain = {"-maintain"}) : maintain_(std::move(maintain)) {}

  void TearDown() override { machine_.EndRuns(); }

  // Publishes the bootstrapper at the updater's own version and the
  // stand-ins' build of `version` with `added` (kept in installed_), starts
  // the server and installs the build by a first maintenance run as SYSTEM,
  // after which Current.json is its manifest. Fails the test fatally when a
  // step fails.
  void Install(const tavrilon::core::Version& version, const BuiltinRelease::Added& added = {}) {
    ASSERT_NO_FATAL_FAILURE(release_.PublishBootstrapper());
    installed_ = release_.Publish(version, added);
    ASSERT_NO_FATAL_FAILURE(release_.Start());
    ASSERT_EQ(Maintain(), 0) << ::testing::PrintToString(machine_.LogLines());
    ASSERT_EQ(CurrentJson(), installed_);
  }

  // A maintenance run as SYSTEM; its exit code.
  [[nodiscard]] int Maintain() const { return machine_.Run(UpdaterMachine::System(), maintain_, false).code; }

  // Every file below Current (temporary files included) by its host path
  // relative to Current, with its content.
  [[nodiscard]] std::map<std::string, std::string> CurrentFiles() const {
    std::map<std::string, std::string> out;
    const std::filesystem::path root = machine_.Machine().Host(machine_.Paths().current);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) {
        out[std::filesystem::relative(entry.path(), root).generic_string()] = HostFile(entry.path());
      }
    }
    return out;
  }

  // The manifest Data\Current.json (an empty build, and a test failure, when
  // it does not load).
  [[nodiscard]] tavrilon::core::BuildRepr CurrentJson() const {
    tavrilon::core::BuildRepr build;
    auto loaded = build.Load(machine_.Machine().ReadFile(machine_.Paths().data + "\\Current.json"));
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return build;
  }

  UpdaterMachine machine_;
  BuiltinRelease release_{machine_.Machine()};
  tavrilon::core::BuildRepr installed_;

 private:
  std::vector<std::string> maintain_;
};

}  // namespace testing_support
