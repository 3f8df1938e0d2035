// The whole life of the client on one machine: a standard user's -install
// has the elevated maintenance download a build from the release server at the
// built-in address, bring Current up, create the tasks and start the user's
// application; -uninstall, run twice, ends 0 both times; after the reboot
// nothing of the client is left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/release_server/release_server.h"
#include "platform/registry.h"
#include "platform/taskscheduler.h"
#include "release-fixture/client_build.h"
#include "release-fixture/publish.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/version.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace stdfs = std::filesystem;
namespace winreg = platform::registry;
namespace ts = platform::taskscheduler;
using namespace std::chrono_literals;
using testing_support::LinesInOrder;
using testing_support::UpdaterMachine;

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

// Publishes `version` of the stand-in client and a bootstrapper no newer than
// the updater, and serves them at the built-in release-server address.
std::unique_ptr<fakes::ReleaseServer> ServeRelease(const UpdaterMachine& machine,
                                                   const tavrilon::core::Version& version) {
  const stdfs::path tree = machine.Machine().Root() / "release";
  const stdfs::path build = machine.Machine().Root() / "build";
  auto made = releasefixture::MakeClientBuild(build, testing_support::StandInBuild(version));
  EXPECT_TRUE(made) << made.error().Message();
  const releasefixture::Release release{buildinfo::kTavrilonName, buildinfo::kChannel, version, ""};
  auto published = releasefixture::PublishBuild(tree, build, release);
  EXPECT_TRUE(published) << published.error().Message();

  const stdfs::path setup = machine.Machine().Root() / "Setup.exe";
  std::ofstream(setup, std::ios::binary) << "bootstrapper";
  auto self = tavrilon::core::ParseVersion(buildinfo::kVersion);
  EXPECT_TRUE(self);
  releasefixture::BootstrapperRelease boot{.release = {buildinfo::kTavrilonName, buildinfo::kChannel, *self, ""},
                                           .files = {setup}};
  auto bootstrapper = releasefixture::PublishBootstrapper(tree, boot);
  EXPECT_TRUE(bootstrapper) << bootstrapper.error().Message();

  auto address = fakes::BuiltinReleaseServer();
  EXPECT_TRUE(address) << address.error().Message();
  auto server = fakes::ReleaseServer::Start({.tree = tree, .prefix = address->path, .port = address->port});
  EXPECT_TRUE(server) << server.error().Message();
  return server ? std::move(*server) : nullptr;
}

bool KeyExists(winreg::Root hive, const std::string& path) {
  return winreg::Key::OpenKey(hive, path, winreg::KEY_READ).has_value();
}

std::string AppdataBrandFolder(const std::string& user) {
  return "C:\\Users\\" + user + "\\AppData\\Roaming\\" + Brand().DataFolderName();
}

TEST(UpdaterLife, InstalledClientIsUninstalledTwiceWithZeroAndGoneAfterTheReboot) {
  const UpdaterMachine machine;
  const auto& paths = machine.Paths();
  const tavrilon::core::Version version{26, 8, 7, 1};
  const auto server = ServeRelease(machine, version);
  ASSERT_TRUE(server);

  // A standard user's install: the elevated maintenance does the work.
  const auto install = machine.Run(machine.Alice(), {"-install"}, false);
  EXPECT_EQ(install.code, 0);
  ASSERT_TRUE(machine.WaitForRunsToEnd("Maintenance completed, no changes made"))
      << ::testing::PrintToString(machine.LogLines());
  EXPECT_TRUE(LinesInOrder(machine.LogLines(), {"Starting DoInstall", "install.download.done",
                                                "Maintenance - Apply Update - Starting", "Maintenance - Completed"}));

  const std::string data = paths.data;
  const std::string brand_folder = "C:\\Program Files\\" + Brand().DataFolderName();
  for (const std::string& file :
       {data + "\\" + version.String() + ".json", data + "\\Current.json", paths.current_exe, paths.zarvod_exe}) {
    EXPECT_TRUE(stdfs::exists(machine.Machine().Host(file))) << file;
  }
  // Started through the de-elevation launcher, which does not wait for it.
  std::vector<nlohmann::json> started;
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return !(started = testing_support::AppJournal(machine.Machine(), "alice", "start")).empty(); }, 20s))
      << "alice's application was started from Current";
  EXPECT_EQ(started[0]["image"], paths.current_exe);
  EXPECT_TRUE(stdfs::exists(machine.Machine().Host(AppdataBrandFolder("alice"))));
  // Another profile's brand folder, as the client leaves it for bob.
  machine.Machine().WriteFile(AppdataBrandFolder("bob") + "\\settings.json", "{}");

  const std::string brand_root = Brand().RegistryServiceDiscoveryRoot();
  const std::string task_folder = "\\" + Brand().DataFolderName();
  machine.Machine().RunAs(machine.AliceSid(), true);
  {
    auto scheduler = ts::Connect();
    ASSERT_TRUE(scheduler) << scheduler.error().Message();
    EXPECT_TRUE(scheduler->GetTask(task_folder + "\\Maintain")) << "the tasks were created";
  }
  EXPECT_TRUE(KeyExists(winreg::HKLM, brand_root + "\\" + std::string(reg::layout::kUpdateKey)));
  EXPECT_TRUE(KeyExists(winreg::HKCU, brand_root + "\\" + std::string(reg::layout::kWhereAreYouKey)));

  // Uninstalled twice: the second run finds what the first removed gone.
  for (int run = 1; run <= 2; ++run) {
    const auto uninstall = machine.Run(machine.Alice(true), {"-uninstall"});
    EXPECT_EQ(uninstall.code, 0) << "run " << run << ": " << uninstall.output;
    EXPECT_EQ(machine.CountLines("Uninstall complete!"), static_cast<std::size_t>(run));
  }
  EXPECT_TRUE(LinesInOrder(
      machine.LogLines(),
      {"Shutdown app for all users", "Remove all tasks", "Scheduled " + paths.root + " for deletion on reboot",
       "Uninstall complete!", "Unable to delete scheduled tasks =>", "Uninstall complete!"}));
  EXPECT_FALSE(testing_support::AppJournal(machine.Machine(), "alice", "exit").empty())
      << "alice's application was asked to shut down";

  auto deleted = platform::machine::Reboot(machine.Machine().Root());
  ASSERT_TRUE(deleted) << deleted.error().Message();

  for (const std::string& gone :
       {brand_folder, paths.root, data, AppdataBrandFolder("alice"), AppdataBrandFolder("bob")}) {
    EXPECT_FALSE(stdfs::exists(machine.Machine().Host(gone))) << gone;
  }
  {
    auto scheduler = ts::Connect();
    ASSERT_TRUE(scheduler) << scheduler.error().Message();
    EXPECT_FALSE(scheduler->GetFolder(task_folder)) << "the task folder is gone";
  }
  EXPECT_FALSE(KeyExists(winreg::HKLM, brand_root));
  EXPECT_FALSE(KeyExists(winreg::HKCU, brand_root));
}

}  // namespace
