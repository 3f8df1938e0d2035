// A simulated machine with the updater installed, for whole-program tests:
// the built ZarvoUpdate as C:\Program Files\<DataFolderName>\Update\<WindowsUpdaterName>
// with Molvest.exe beside it; client builds whose programs run there (the
// stand-in desktop application and daemon); and the users' applications
// started from Current as the updater starts them, their script and journal
// (fakes/fake_desktop_app/script.h).
//
// Link zarvo_updater_machine: it brings the programs' paths and builds them
// first.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/errors.h"
#include "release-fixture/client_build.h"
#include "tavrilon/core/version.h"
#include "testing/scratch_machine.h"

namespace testing_support {

// Where the updater and what it installs live (Windows paths).
struct UpdaterPaths {
  std::string root;         // C:\Program Files\<DataFolderName>\Update
  std::string updater;      // <root>\<WindowsUpdaterName>
  std::string molvest;      // <root>\Molvest.exe
  std::string data;         // <root>\Data
  std::string current;      // <root>\Data\Current
  std::string current_exe;  // <root>\Data\Current\<WindowsExecutableName>
  std::string zarvod_exe;   // <root>\Data\Current\zarvod.exe
};

// The paths of an updater installed below `root` (default: the brand's).
[[nodiscard]] UpdaterPaths UpdaterPathsAt(std::string root);
[[nodiscard]] UpdaterPaths DefaultUpdaterPaths();

// Copies the built ZarvoUpdate and the Molvest stand-in to their places on
// `machine` and returns the paths. Aborts the test when a copy fails.
UpdaterPaths InstallUpdater(const ScratchMachine& machine, const UpdaterPaths& paths = DefaultUpdaterPaths());

// A client build of `version` made of the stand-ins, the application under
// the brand's WindowsExecutableName (see releasefixture::MakeClientBuild).
[[nodiscard]] releasefixture::ClientBuild StandInBuild(const tavrilon::core::Version& version);

// Writes the stand-in applications' script (read at every call they answer).
void WriteAppScript(const ScratchMachine& machine, const nlohmann::json& script);

// The applications' journal: every complete line, oldest first; filtered to
// one account name and one event ("start", "call", "exit") when given.
[[nodiscard]] std::vector<nlohmann::json> AppJournal(const ScratchMachine& machine, std::string_view user = "",
                                                     std::string_view event = "");
// The methods `user`'s applications were called with, in order.
[[nodiscard]] std::vector<std::string> AppMethods(const ScratchMachine& machine, std::string_view user);

struct StartedApp {
  std::uint32_t pid = 0;
  std::string discovery;  // the discovery folder it published its record in
};

// Starts `user`'s application paths.current_exe as the updater does: as the
// user, not elevated, in the user's session, with the one argument "--active"
// when `active`, else none; then waits up to `limit` until its "windowsapp"
// discovery record names it. Fails with the start's error, with "<user> is no
// account of the machine", with "the application of <user> (pid <n>) ended
// with exit code <c> before publishing its discovery record", or with "the
// application of <user> (pid <n>) published no discovery record within <limit
// in ms> ms".
[[nodiscard]] errors::Result<StartedApp> StartCurrentApp(const ScratchMachine& machine, const UpdaterPaths& paths,
                                                         std::string_view user, bool active,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testing_support
