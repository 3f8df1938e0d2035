// What a standard user left at the names of the updater's scheduled tasks,
// against the real ZarvoUpdate on a simulated machine with a release server
// at the built-in address: one maintenance run as SYSTEM or elevated brings
// Maintain back as SYSTEM's, running the updater, and alice's Start as hers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/release_server/release_server.h"
#include "platform/taskscheduler.h"
#include "release-fixture/client_build.h"
#include "release-fixture/publish.h"
#include "simcontrol/machine.h"
#include "simcontrol/taskscheduler.h"
#include "tavrilon/core/version.h"
#include "testing/updater_machine.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace stdfs = std::filesystem;
namespace ts = platform::taskscheduler;
using testing_support::UpdaterMachine;

const tavrilon::core::Version kBuild{26, 8, 7, 1};

std::string Folder() { return "\\" + whitelabels::CurrentConfig().DataFolderName(); }

// A machine with the updater and a release server at the built-in address
// publishing the stand-ins' build, and a bootstrapper of this updater's
// version (no self-update).
class TasksMachine {
 public:
  TasksMachine() {
    const stdfs::path fixture = machine_.Machine().Root() / "release";
    const stdfs::path build = fixture / "build";
    auto made = releasefixture::MakeClientBuild(build, testing_support::StandInBuild(kBuild));
    EXPECT_TRUE(made) << made.error().Message();
    auto published =
        releasefixture::PublishBuild(fixture / "tree", build, {buildinfo::kTavrilonName, buildinfo::kChannel, kBuild, ""});
    EXPECT_TRUE(published) << published.error().Message();
    const stdfs::path setup = fixture / "boot" / "Setup.exe";
    stdfs::create_directories(setup.parent_path());
    stdfs::copy_file(ZARVO_FAKE_BOOTSTRAPPER, setup, stdfs::copy_options::overwrite_existing);
    const auto version = tavrilon::core::ParseVersion(buildinfo::kVersion).value();
    auto boot = releasefixture::PublishBootstrapper(
        fixture / "tree", {.release = {buildinfo::kTavrilonName, buildinfo::kChannel, version, ""}, .files = {setup}});
    EXPECT_TRUE(boot) << boot.error().Message();
    auto address = fakes::BuiltinReleaseServer();
    EXPECT_TRUE(address) << address.error().Message();
    if (!address) return;
    auto server = fakes::ReleaseServer::Start({.tree = fixture / "tree", .prefix = address->path, .port = address->port});
    EXPECT_TRUE(server) << server.error().Message();
    if (server) server_ = std::move(*server);
  }

  [[nodiscard]] const UpdaterMachine& Machine() const { return machine_; }

  // Runs maintenance as `who` and waits for it (not for the runs it starts).
  void Maintain(const platform::process::ProcessIdentity& who) const {
    const auto ran = machine_.Run(who, {"-maintain"}, false);
    EXPECT_EQ(ran.code, 0) << ::testing::PrintToString(machine_.LogLines());
  }

 private:
  UpdaterMachine machine_;
  std::unique_ptr<fakes::ReleaseServer> server_;
};

TEST(PlantedTasks, OneMaintenanceRunBringsBackMaintainMadeAFolderAndAlicesStartMadeBobs) {
  const TasksMachine machine;
  const auto& m = machine.Machine();
  machine.Maintain(UpdaterMachine::System());  // installs the client and creates the tasks
  auto service = ts::ConnectAsOperator(m.Machine().Root());
  ASSERT_TRUE(service) << service.error().Message();

  const std::string bobs = "C:\\Users\\Public\\b.exe";
  ts::TaskDefinition planted;
  planted.principal = {m.BobSid(), "", ts::kLogonInteractiveToken, ts::kRunLevelHighest};
  planted.action = ts::ExecAction{bobs, "", ""};
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated alice" : "SYSTEM");
    // As a scheduler that let bob left them.
    ASSERT_TRUE(service->DeleteTask(Folder() + "\\Maintain"));
    ASSERT_TRUE(service->RegisterTask(Folder() + "\\Maintain\\x", planted));
    ASSERT_TRUE(service->RegisterTask(Folder() + "\\" + m.AliceSid() + "\\Start", planted));

    machine.Maintain(elevated ? m.Alice(true) : UpdaterMachine::System());

    EXPECT_EQ(m.CountLines("Deleted folder \"Maintain\" in the way of its task"), elevated ? 2u : 1u);
    EXPECT_EQ(m.CountLines("Task Start runs as \"" + m.BobSid() + "\" instead of " + m.AliceSid() + ". Recreate it"),
              elevated ? 2u : 1u);
    EXPECT_EQ(m.CountLines("Error recreating"), 0u);
    auto maintain = service->GetTask(Folder() + "\\Maintain");
    ASSERT_TRUE(maintain) << maintain.error().Message();
    EXPECT_EQ(maintain->definition.principal.user_id, "SYSTEM");
    EXPECT_EQ(maintain->definition.action->path, m.Paths().updater);
    EXPECT_EQ(maintain->definition.action->arguments, "-maintain");
    auto start = service->GetTask(Folder() + "\\" + m.AliceSid() + "\\Start");
    ASSERT_TRUE(start) << start.error().Message();
    EXPECT_EQ(start->definition.principal.user_id, m.AliceSid());
    EXPECT_EQ(start->definition.action->path, m.Paths().updater);
    EXPECT_EQ(start->definition.action->arguments, "-start");
  }
}

}  // namespace
