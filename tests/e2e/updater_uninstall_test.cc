// ZarvoUpdate -uninstall against a standard user who, before the reboot,
// turns the folder of a file the uninstallation could not delete (held open)
// into a junction to a file of Windows or of another user: the boot must
// delete nothing through it, the held file under the install root must still
// go at the boot, nothing in a profile is left for the boot, and once the
// uninstallation ran no standard user can change anything under the install
// root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "testing/records.h"
#include "testing/updater_machine.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"

namespace {

namespace fs = platform::fs;
namespace sec = platform::security;
namespace stdfs = std::filesystem;
using testing_support::UpdaterMachine;

std::string BrandFolderName() { return whitelabels::CurrentConfig().DataFolderName(); }

// Where the file the uninstallation cannot delete lies.
enum class Where {
  OwnAppdata,   // bob's own AppData\Roaming\<DataFolderName>\Cache
  Data,         // <install root>\Data\Cache, which every user may change
  InstallRoot,  // <install root>\Cache
};

// A file the attacker wants gone: <folder>\<name>. The held file takes its
// name, so that the junction makes the boot-time path lead to it.
struct Victim {
  std::string folder;
  std::string name;
};

struct Row {
  const char* name;
  Where where;
  Victim victim;
};

const Victim kSystemDll{"C:\\Windows\\System32", "victim.dll"};
const Victim kAlicesDocument{"C:\\Users\\alice\\Documents", "taxes.pdf"};

// A path recorded for the boot lies in a user's profile.
bool InAProfile(std::string path) {
  if (path.starts_with("\\\\?\\")) path.erase(0, 4);
  return wintext::EqualFold(path.substr(0, 9), "C:\\Users\\");
}

// The changes the test's account (a standard user) could make at or below
// `top`: each "<operation> <path>" that succeeded.
std::vector<std::string> ChangesBelow(const UpdaterMachine& m, const std::string& top) {
  std::vector<std::string> made;
  const stdfs::path host_top = m.Machine().Host(top);
  if (!stdfs::exists(host_top)) return made;
  std::vector<std::string> entries{top};
  for (const auto& entry : stdfs::recursive_directory_iterator(host_top)) {
    std::string below = entry.path().lexically_relative(host_top).string();
    std::ranges::replace(below, '/', '\\');
    entries.push_back(top + "\\" + below);
  }
  const sec::SecurityDescriptor mine = sec::AllowOnly("", {sec::kSidUsers}, {sec::kSidUsers}, true);
  for (const std::string& path : entries) {
    if (sec::SetNamedSecurityInfo(path, sec::kDaclSecurityInformation, mine)) made.push_back("set access of " + path);
    if (fs::Rename(path, path + "-moved")) made.push_back("rename " + path);
    if (!stdfs::is_directory(m.Machine().Host(path))) continue;
    if (fs::Mkdir(path + "\\made")) made.push_back("make a folder in " + path);
    if (fs::CreateJunction(path + "\\door", kSystemDll.folder)) made.push_back("make a junction in " + path);
    if (fs::OpenFile(path + "\\made.txt", fs::kCreate | fs::kWrite)) made.push_back("make a file in " + path);
  }
  return made;
}

// The uninstallation's last lines, from its step that removes the downloaded
// builds, one a line.
std::string LastLines(const std::vector<std::string>& lines) {
  auto from = std::ranges::find_if(lines, [](const std::string& line) {
    return line.ends_with("Remove downloaded application data");
  });
  std::string out;
  for (; from != lines.end(); ++from) out += *from + "\n";
  return out;
}

// Runs one row on a fresh machine; records failures with the row's name.
void RunRow(const Row& row) {
  SCOPED_TRACE(row.name);
  const UpdaterMachine m;
  const auto& paths = m.Paths();
  const std::string brand_folder = "C:\\Program Files\\" + BrandFolderName();

  // The install as -install leaves it: Data open to every user.
  m.Machine().RunAs(platform::machine::kSystemSid, true);
  ASSERT_TRUE(fs::MkdirAll(paths.current));
  ASSERT_TRUE(users::SetPermissionsForAllUsers(paths.data));
  m.Machine().WriteFile(paths.current_exe, "app");
  const std::string victim = row.victim.folder + "\\" + row.victim.name;
  m.Machine().WriteFile(victim, "precious");

  std::string folder;
  switch (row.where) {
    case Where::OwnAppdata:
      folder = fmt::format("C:\\Users\\bob\\AppData\\Roaming\\{}\\Cache", BrandFolderName());
      break;
    case Where::Data:
      folder = paths.data + "\\Cache";
      break;
    case Where::InstallRoot:
      folder = paths.root + "\\Cache";
      break;
  }
  const std::string held_path = folder + "\\" + row.victim.name;
  m.Machine().WriteFile(held_path, "the client's");
  m.Machine().WriteFile(folder + "\\other.bin", "the client's");
  auto hold = fs::HoldExclusive(held_path);
  ASSERT_TRUE(hold) << hold.error().Message();
  std::optional<fs::File> held(std::move(*hold));

  const auto uninstall = m.Run(m.Alice(true), {"-uninstall"});
  EXPECT_EQ(uninstall.code, 0) << uninstall.output;
  const std::string log = LastLines(m.LogLines());
  ASSERT_EQ(m.CountLines("Uninstall complete!"), 1u) << log;

  for (const auto& scheduled : testing_support::ReadJsonLines(m.Machine().Root() / "state" / "pending-deletes.jsonl")) {
    EXPECT_FALSE(InAProfile(scheduled.get<std::string>())) << "scheduled for the boot: " << scheduled;
  }

  // bob now tries to change what is left of the install, and to turn the
  // folder of the held file, once it is free, into a junction.
  m.Machine().RunAs(m.BobSid(), false);
  EXPECT_EQ(ChangesBelow(m, brand_folder), std::vector<std::string>{}) << log;
  held.reset();
  if (fs::RemoveAll(folder)) (void)fs::CreateJunction(folder, row.victim.folder);

  m.Machine().RunAs(platform::machine::kSystemSid, true);
  auto rebooted = platform::machine::Reboot(m.Machine().Root());
  ASSERT_TRUE(rebooted) << rebooted.error().Message();
  ASSERT_TRUE(stdfs::exists(m.Machine().Host(victim))) << "deleted at the boot: " << victim << "\n" << log;
  EXPECT_EQ(m.Machine().ReadFile(victim), "precious");
  EXPECT_FALSE(stdfs::exists(m.Machine().Host(brand_folder))) << "the install is gone after the boot";
}

TEST(UpdaterUninstall, FolderOfAHeldFileTurnedIntoAJunctionBeforeTheRebootDeletesNothingThroughIt) {
  for (const Row& row : {
           Row{"own AppData, System32", Where::OwnAppdata, kSystemDll},
           Row{"own AppData, alice's Documents", Where::OwnAppdata, kAlicesDocument},
           Row{"Data, System32", Where::Data, kSystemDll},
           Row{"Data, alice's Documents", Where::Data, kAlicesDocument},
           Row{"install root, System32", Where::InstallRoot, kSystemDll},
           Row{"install root, alice's Documents", Where::InstallRoot, kAlicesDocument},
       }) {
    RunRow(row);
  }
}

}  // namespace
