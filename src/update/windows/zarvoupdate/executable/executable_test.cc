// The install-root paths and the Data folder, from a program placed as the
// updater on a scratch simulated machine.
#include "update/windows/zarvoupdate/executable/executable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/security.h"
#include "simcontrol/security.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace executable {
namespace {

namespace sec = platform::security;

// The paths depend on where the running executable lies, so the code under test runs in a probe
// program that is installed under the updater's name and started as a chosen account. The probe
// writes its findings to a JSON file, which the tests compare. Each test gets a machine of its own
// with the accounts alice and bob.
class InstallRootTest : public ::testing::Test {
 protected:
  InstallRootTest() : machine_({.users = {"alice", "bob"}}) {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  // Places the probe as the updater in `folder` (a Windows path).
  std::string Install(const std::string& folder) {
    // A drive root such as "C:\" already ends with the separator, so none is added there.
    std::string exe = folder + (folder.ends_with('\\') ? "" : "\\") + brand_.WindowsUpdaterName();
    machine_.InstallProgram(INSTALL_ROOT_PROBE, exe);
    return exe;
  }

  // Runs the probe as `sid` and returns what it reported.
  nlohmann::json Run(const std::string& exe, const std::string& mode, const std::string& sid, bool elevated) {
    auto out = machine_.Root() / "probe.json";
    // A test may run the probe several times with the same report file. Removing it first keeps an
    // old report from passing as the new one.
    std::filesystem::remove(out);
    std::vector<std::string> args = {exe, mode, out.string()};
    // Waits for the probe to end, since both the exit code and the report are read right
    // afterwards.
    auto started = platform::process::StartProcessAs(machine_.Root(), {sid, elevated, 1}, exe,
                                                     platform::process::BuildCommandLine(args), {.wait = true});
    EXPECT_TRUE(started) << started.error().Message();
    // EXPECT_TRUE records the failure but does not stop, so this return keeps the result from
    // being dereferenced.
    if (!started) return {};
    // The probe ends with 0 even when the call it makes fails: the error is expected in the
    // report's "error" entry, which is empty on success.
    EXPECT_EQ(started->exit_code, 0u);
    std::ifstream in(out);
    // With exceptions switched off, a missing or broken report gives a discarded JSON value
    // instead of a throw out of this helper.
    return nlohmann::json::parse(in, nullptr, false);
  }

  // The Data folder's descriptor as its text.
  std::string SecurityStore() const {
    auto text = sec::ShowFileSecurity(machine_.Root(), "C:\\Program Files\\Zarvo Test\\Data");
    return text.value_or(text.error().Message());
  }

  testing_support::ScratchMachine machine_;
  std::string alice_, bob_;
  const whitelabels::Whitelabel& brand_ = whitelabels::CurrentConfig();
};

TEST_F(InstallRootTest, PathsLieBelowTheUpdatersFolder) {
  // Written with forward slashes, as the joined paths report them. Only ExecDirectory, the folder
  // before it becomes a path object, keeps its backslashes.
  const std::string root = "C:/Program Files/Zarvo Test";
  auto paths = Run(Install("C:\\Program Files\\Zarvo Test"), "paths", alice_, false);
  EXPECT_EQ(paths["ExecDirectory"], "C:\\Program Files\\Zarvo Test");
  EXPECT_EQ(paths["Rootpath"], root);
  EXPECT_EQ(paths["DataManifest"], root + "/Data/1.2.3.4.json");
  EXPECT_EQ(paths["Current"], root + "/Data/Current");
  EXPECT_EQ(paths["UpdateExe"], root + "/" + brand_.WindowsUpdaterName());
  EXPECT_EQ(paths["VSSExe"], root + "/" + brand_.ShortName() + "VSS.exe");
  EXPECT_EQ(paths["CurrentExe"], root + "/Data/Current/" + brand_.WindowsExecutableName());
  EXPECT_EQ(paths["ZarvodExe"], root + "/Data/Current/zarvod.exe");
  EXPECT_EQ(paths["AppIcon"], root + "/Data/Current/appicon.ico");

  // At a drive's root no separator is doubled.
  auto top = Run(Install("C:\\"), "paths", alice_, false);
  EXPECT_EQ(top["Rootpath"], "C:/");
  EXPECT_EQ(top["UpdateExe"], "C:/" + brand_.WindowsUpdaterName());
  EXPECT_EQ(top["Current"], "C:/Data/Current");
}

TEST_F(InstallRootTest, DataFolderBecomesWritableForEveryUserOnce) {
  const std::string exe = Install("C:\\Program Files\\Zarvo Test");
  const std::string data = "C:\\Program Files\\Zarvo Test\\Data";
  // An existing folder with a list of its own: only administrators may write.
  std::filesystem::create_directories(machine_.Host(data));
  machine_.RunAs(alice_, true);
  // The starting list leaves out the Users group on purpose, so finding that group in the list
  // later proves that the probe replaced it.
  ASSERT_TRUE(sec::SetNamedSecurityInfo(data, sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation,
                                        sec::AllowOnly(alice_, {sec::kSidAdministrators}, {sec::kSidAdministrators}, true)));

  EXPECT_EQ(Run(exe, "ensure-data", alice_, true)["error"], "");
  auto list = sec::GetNamedSecurityInfo(data);
  ASSERT_TRUE(list);
  const std::vector<std::string> both = {sec::kSidAdministrators, sec::kSidUsers};
  // Reading and writing are checked apart, because a list that lets users read but not write would
  // not be enough for downloads.
  EXPECT_EQ(sec::AllowedSids(*list, sec::kFileReadData), both);
  EXPECT_EQ(sec::AllowedSids(*list, sec::kFileWriteData), both);
  EXPECT_TRUE(list->dacl_protected);
  // Only the access list is replaced; the owner set above must still be there.
  EXPECT_EQ(list->owner, alice_);

  // The whole descriptor is compared as text, so a repeated run that added a second entry or
  // changed the owner would show up too.
  const std::string after_first = SecurityStore();
  EXPECT_EQ(Run(exe, "ensure-data", alice_, true)["error"], "");
  EXPECT_EQ(SecurityStore(), after_first) << "a second run changes nothing";

  // A standard user may now write into it, below it too.
  machine_.RunAs(bob_, false);
  std::filesystem::create_directories(machine_.Host(data + "\\1.2.3.4"));
  // The subfolder was made after the list was set, so bob's right to write there has to come from
  // inheritance. An access check that fails itself counts as denied.
  EXPECT_TRUE(sec::AccessCheck(data + "\\1.2.3.4", sec::kFileWriteData).value_or(false));
}

TEST_F(InstallRootTest, DataFolderErrorsAreReturned) {
  const std::string exe = Install("C:\\Program Files\\Zarvo Test");
  const std::string data = "C:\\Program Files\\Zarvo Test\\Data";
  // A fresh folder is made with its parents.
  EXPECT_EQ(Run(Install("C:\\Deep\\Zarvo"), "ensure-data", alice_, true)["error"], "");
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Host("C:\\Deep\\Zarvo\\Data")));

  // A standard user cannot change the list of a folder an administrator owns.
  std::filesystem::create_directories(machine_.Host(data));
  machine_.RunAs(alice_, true);
  // The folder exists and belongs to alice before bob's run, so the denial is expected from
  // setting the list and not from creating the folder.
  ASSERT_TRUE(sec::SetNamedSecurityInfo(data, sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation,
                                        sec::AllowOnly(alice_, {sec::kSidUsers}, {sec::kSidAdministrators}, true)));
  const std::string before = SecurityStore();
  const std::string error = Run(exe, "ensure-data", bob_, false)["error"];
  // The error names the folder followed by the system's text, so a log line shows which path was
  // refused.
  EXPECT_EQ(error, data + ": Access is denied.");
  // A refused run must leave the descriptor exactly as it was, with no partial change.
  EXPECT_EQ(SecurityStore(), before);
}

}  // namespace
}  // namespace executable
