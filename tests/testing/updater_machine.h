// A simulated machine with the updater installed, for whole-program tests:
// the built ZarvoUpdate as
// C:\Program Files\<brand DataFolderName>\Update\<WindowsUpdaterName> with
// Molvest.exe beside it; runs of it as the machine's accounts, with their exit
// codes, update logs and the runs they start; client builds whose programs run
// there (the stand-in desktop application and daemon); and the users'
// applications started from Current as the updater starts them, their script
// and journal (fakes/fake_desktop_app/script.h).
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

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/errors/errors.h"
#include "platform/process.h"
#include "release-fixture/client_build.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/version.h"
#include "testing/scratch_machine.h"

namespace testing_support {

// Where the updater and what it installs live (Windows paths).
struct UpdaterPaths {
  std::string root;         // C:\Program Files\<brand DataFolderName>\Update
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

// What one run of the updater gave back.
struct UpdaterRun {
  int code = -1;       // its exit code (-1: it could not be started or awaited)
  std::string output;  // standard output and error, when collected
};

// A fresh machine (ScratchMachine) with alice, an administrator logged on in
// session 1, and bob, a standard user without a session, and the updater
// installed at `paths` (InstallUpdater). Elevation prompts are answered
// `consent` ("allow" or "deny").
class UpdaterMachine {
 public:
  explicit UpdaterMachine(std::string consent = "allow", const UpdaterPaths& paths = DefaultUpdaterPaths());

  [[nodiscard]] const ScratchMachine& Machine() const { return machine_; }
  [[nodiscard]] const UpdaterPaths& Paths() const { return paths_; }
  [[nodiscard]] const std::string& AliceSid() const { return alice_; }
  [[nodiscard]] const std::string& BobSid() const { return bob_; }
  // The brand's ProgramData folder, where the update logs and apps.txt live.
  [[nodiscard]] static std::string ProgramData();

  // Who runs: alice in her session (elevated or not), SYSTEM in session 0.
  [[nodiscard]] platform::process::ProcessIdentity Alice(bool elevated = false) const { return {alice_, elevated, 1}; }
  [[nodiscard]] static platform::process::ProcessIdentity System() { return {platform::machine::kSystemSid, true, 0}; }

  // Runs the updater as `who` with `args` and waits for it; with `output`,
  // also for everything that inherited its output (the runs it starts) and
  // collects that output. A run that cannot be started fails the test
  // (ADD_FAILURE) and gives code -1.
  UpdaterRun Run(const platform::process::ProcessIdentity& who, const std::vector<std::string>& args,
                 bool output = true) const;
  // The same with the copy of the updater at `program` (a Windows path, see
  // InstallUpdaterCopy).
  UpdaterRun RunProgram(const std::string& program, const platform::process::ProcessIdentity& who,
                        const std::vector<std::string>& args, bool output = true) const;
  // Copies the built ZarvoUpdate to `program` (a Windows path, any file
  // name), as the machine's operator. Aborts the test when the copy fails.
  void InstallUpdaterCopy(const std::string& program) const;
  // Starts the updater as `who` with `args` without waiting for it; fails
  // with the start's error.
  [[nodiscard]] errors::Result<platform::process::ProcessInformation> Start(
      const platform::process::ProcessIdentity& who, const std::vector<std::string>& args) const;

  // Every line of the update logs in the brand's ProgramData folder (all
  // accounts', file by file), or of the log of the account `sid`.
  [[nodiscard]] std::vector<std::string> LogLines() const;
  [[nodiscard]] std::vector<std::string> LogLines(std::string_view sid) const;
  // How many log lines (of all accounts) hold `text`.
  [[nodiscard]] std::size_t CountLines(std::string_view text) const;

  // The updater runs the machine started, in order (its launch journal).
  [[nodiscard]] std::vector<nlohmann::json> UpdaterLaunches() const;
  // Whether an updater process runs on the machine.
  [[nodiscard]] bool UpdaterRunning() const;
  // Waits up to `limit` until `line` was logged and no updater runs any more.
  [[nodiscard]] bool WaitForRunsToEnd(std::string_view line,
                                      std::chrono::milliseconds limit = std::chrono::seconds(120)) const;
  // Terminates every updater process, also those started while this runs,
  // until none is left (the runs a run under test started and that would run
  // on). Fails the test when some remain after 30 s.
  void EndRuns() const;

  // Registers the task \<DataFolderName>\`name` running `program` with
  // `arguments` as `principal` (a SID; S-1-5-18 logs on as a service, others
  // interactively), as the caller of the test. Fails the test on failure.
  void RegisterTask(const std::string& name, const std::string& principal, const std::string& program,
                    const std::string& arguments) const;
  // Alice's Update task as the task manager makes it: the updater with "-update", registered by SYSTEM.
  void RegisterUpdateTask() const;

  // The entries of apps.txt (null when it does not parse).
  [[nodiscard]] nlohmann::json PendingApps() const;

 private:
  ScratchMachine machine_;
  UpdaterPaths paths_;
  std::string alice_;
  std::string bob_;
};

}  // namespace testing_support
