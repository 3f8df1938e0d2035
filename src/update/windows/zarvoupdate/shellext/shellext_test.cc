// DoShellext over builds in the Data folder of a scratch simulated machine:
// the brand's sets, the newest build's DLL, and the check that refuses a DLL
// its manifest does not vouch for.
#include "update/windows/zarvoupdate/shellext/shellext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/sha256.h"
#include "testing/scratch_machine.h"
#include "whitelabels/config.h"
#include "whitelabels/current.h"

namespace shellext {
namespace {

namespace reg = platform::registry;
using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;
using tavrilon::core::Version;

// The same folder as the fixture's root_, which is spelled with forward slashes.
constexpr std::string_view kRoot = "C:\\Program Files\\Kestrune";
constexpr std::string_view kDll = "DLL of the build";
// Every build holds the brand's application in its root.
std::string App() { return whitelabels::CurrentConfig().WindowsExecutableName(); }

bool Exists(reg::Root root, const std::string& path) {
  return reg::Key::OpenKey(root, path, reg::KEY_READ).has_value();
}

// Gives the DLL path stored in the key's default value. A missing key and a missing value both
// give "", which no test expects, so either one shows up as a mismatch.
std::string InprocServer(const setup::ShellExtension& entry) {
  auto key = reg::Key::OpenKey(reg::HKCR, entry.InProcServer32Path(), reg::KEY_READ);
  return key ? key->GetStringValue("").value_or("") : "";
}

// Gives each test its own simulated machine, run as the user alice, with an empty Data folder
// until Download or the test itself writes there.
class ShellextTest : public ::testing::Test {
 protected:
  ShellextTest() {
    auto info = platform::machine::Load(machine_.Root());
    machine_.RunAs(info->FindAccountByName("alice")->sid, true);
  }

  // Data\<version> with the app and the DLL, and its manifest.
  void Download(const Version& version, std::string_view dll = kDll) {
    // Writes a build that passes the check: hashes and sizes are taken from the very bytes
    // written. The DLL's manifest folder is "\shellext" with a leading separator; splitting it
    // gives an empty part, which the check drops, and "shellext", the single component it asks
    // for.
    const std::string folder = std::string(kRoot) + "\\Data\\" + version.String();
    machine_.WriteFile(folder + "\\" + App(), "app");
    machine_.WriteFile(folder + "\\shellext\\zarvoext.dll", dll);
    BuildRepr build;
    build.version = version;
    build.files = std::vector<FileRepr>{
        {tavrilon::core::Sha256Sum("app"), 3, "", App()},
        {tavrilon::core::Sha256Sum(dll), static_cast<std::int64_t>(dll.size()), "\\shellext", "zarvoext.dll"}};
    machine_.WriteFile(std::string(kRoot) + "\\Data\\" + version.String() + ".json", build.Save());
  }

  // Looks at the class keys only. The old set carries the same GUIDs, so a class left by either
  // set would be seen here.
  [[nodiscard]] bool NothingRegistered() const {
    return std::none_of(current_.begin(), current_.end(),
                        [](const auto& e) { return Exists(reg::HKCR, e.CLSIDPath()); });
  }

  // Declared first, so the machine exists before the members after it are built and is destroyed
  // after them.
  testing_support::ScratchMachine machine_{{.users = {"alice"}}};
  localpath::LPath root_ = localpath::LPath::FromRaw("C:/Program Files/Kestrune");
  std::vector<setup::ShellExtension> current_ = GetShellext();
  logger::Capture log_;
};

TEST(ShellextSetsTest, CurrentAndOldSetsFollowTheBrand) {
  const auto& brand = whitelabels::CurrentConfig();
  const auto& guids = brand.Config().windows_guids;
  const auto current = GetShellext();
  ASSERT_EQ(current.size(), 4u);
  // The current prefix as literal text, two leading blanks included, so that a change to
  // ShellextPrefix shows here instead of being followed silently.
  const std::string p = "  " + brand.ShortName() + "Ext";
  EXPECT_EQ(current[0].name, p + "UpdatedIcon");
  EXPECT_EQ(current[0].uuid, guids.updated_icon_uuid);
  EXPECT_EQ(current[1].name, p + "WorkingIcon");
  EXPECT_EQ(current[1].uuid, guids.working_icon_uuid);
  EXPECT_EQ(current[2].name, p + "ErrorIcon");
  EXPECT_EQ(current[2].uuid, guids.error_icon_uuid);
  EXPECT_EQ(current[3].name, p + "ContextMenu");
  EXPECT_EQ(current[3].uuid, guids.context_menu_uuid);
  EXPECT_TRUE(current[0].overlay_icon && current[1].overlay_icon && current[2].overlay_icon);
  EXPECT_FALSE(current[3].overlay_icon);

  struct Case {
    const char* brand;
    const char* prefix;
  };
  // One brand for each branch of GetShellextOldFor: the fixed "ZarvoExt", and a blank followed by
  // the short name.
  for (const auto& c : {Case{"zarvocloud", "ZarvoExt"}, Case{"kestrune", " Kestrune"}}) {
    auto config = whitelabels::LoadWhitelabelConfig(c.brand);
    ASSERT_TRUE(config) << c.brand;
    const whitelabels::Whitelabel other(*config);
    const auto old = GetShellextOldFor(other);
    const auto now = GetShellextFor(other);
    ASSERT_EQ(old.size(), 4u);
    // RemoveShellext relies on the two sets describing the same classes in the same order, with
    // nothing but the names differing.
    for (std::size_t i = 0; i < old.size(); ++i) {
      EXPECT_EQ(old[i].uuid, now[i].uuid);
      EXPECT_EQ(old[i].overlay_icon, now[i].overlay_icon);
    }
    EXPECT_EQ(old[0].name, std::string(c.prefix) + "UpdatedIcon") << c.brand;
    EXPECT_EQ(old[3].name, std::string(c.prefix) + "ContextMenu") << c.brand;
  }
}

TEST_F(ShellextTest, EnableRegistersTheNewestBuildsDll) {
  Download({1, 2, 3, 9});
  Download({1, 2, 3, 10});
  ASSERT_TRUE(DoShellextIn(root_, true));
  const std::string dll = "\\\\?\\C:\\Program Files\\Kestrune\\Data\\1.2.3.10\\shellext\\zarvoext.dll";
  for (const auto& e : current_) EXPECT_EQ(InprocServer(e), dll) << e.name;
  EXPECT_TRUE(log_.Contains("Shellextension registered @ C:\\Program Files\\Kestrune\\Data\\1.2.3.10\\shellext\\zarvoext.dll "));
}

TEST_F(ShellextTest, DisableOnACleanMachineTracesEveryFailedDeletionAndSucceeds) {
  ASSERT_TRUE(DoShellextIn(root_, false));
  const auto lines = log_.Lines();
  // Two sets, each with 3 * 4 + 3 + 6 = 21 deletions, so 42 lines. Nothing was registered, so each
  // of them fails and is traced, and DoShellextIn still succeeds because RemoveShellext returns no
  // status.
  EXPECT_EQ(lines.size(), 2 * (3 * 4 + 3 + 6u));
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("ERROR DEL ")) << line;
}

TEST_F(ShellextTest, EnableWithNothingDownloadedRegistersNothing) {
  // Data exists and has a folder with a program in it, but "Current" is not a version, so the
  // look-up must not take it for a build.
  machine_.WriteFile(std::string(kRoot) + "\\Data\\Current\\app.exe", "app");
  auto done = DoShellextIn(root_, true);
  ASSERT_FALSE(done);
  // The bare look-up error, without the "shell extension ... refused" wrapping: DoShellextIn
  // returns before EnsureShellextIn is reached.
  EXPECT_EQ(done.error().Message(), "Nothing downloaded");
  EXPECT_TRUE(NothingRegistered());
}

TEST_F(ShellextTest, DisableRemovesTheCurrentAndTheOldSet) {
  Download({1, 2, 3, 4});
  ASSERT_TRUE(DoShellextIn(root_, true));
  const auto old = GetShellextOld();
  // DoShellextIn registers only the current set, so the old set's keys are planted by hand:
  // overlays below HKLM, the context menu below HKCR.
  for (const auto& e : old) {
    const std::string path = e.overlay_icon ? e.ShellIconOverlayIdentifierPath() : e.ContextMenuHandlerPath1();
    ASSERT_TRUE(reg::Key::CreateKey(e.overlay_icon ? reg::HKLM : reg::HKCR, path, reg::KEY_READ));
  }
  ASSERT_TRUE(DoShellextIn(root_, false));
  EXPECT_TRUE(NothingRegistered());
  for (const auto& e : old) {
    EXPECT_FALSE(Exists(reg::HKLM, e.ShellIconOverlayIdentifierPath())) << e.name;
    EXPECT_FALSE(Exists(reg::HKCR, e.ContextMenuHandlerPath1())) << e.name;
  }
  // The old set's classes are the current set's, deleted a second time.
  const std::string clsid = "HKCR " + current_[0].InProcServer32Path();
  EXPECT_TRUE(log_.Contains("DEL " + clsid));
  EXPECT_TRUE(log_.Contains("ERROR DEL " + clsid + " The system cannot find the file specified."));
}

// Each case starts from a build that would pass and spoils one thing, so the reason found in the
// message shows which step of the check refused it.
TEST_F(ShellextTest, DllTheBuildDoesNotVouchForIsNotRegistered) {
  namespace fs = platform::fs;
  const std::string data = std::string(kRoot) + "\\Data";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"changed after download", [&] { machine_.WriteFile(data + "\\1.2.3.4\\shellext\\zarvoext.dll", "planted"); },
       "SHA-256 "},
      {"not in its manifest",
       [&] {
         // The manifest still loads and names the right version, but lists the application alone,
         // so the search for the DLL's entry comes up empty.
         BuildRepr build;
         build.version = {1, 2, 3, 4};
         build.files = std::vector<FileRepr>{{tavrilon::core::Sha256Sum("app"), 3, "", App()}};
         machine_.WriteFile(data + "\\1.2.3.4.json", build.Save());
       },
       "not in the manifest of 1.2.3.4"},
      {"manifest missing", [&] { ASSERT_TRUE(fs::Remove(data + "\\1.2.3.4.json")); }, "1.2.3.4.json"},
      {"folder is a junction",
       [&] {
         // The file behind the junction has the very bytes the manifest describes. Its hash would
         // match, so only the link check can refuse it.
         machine_.WriteFile("C:\\Elsewhere\\zarvoext.dll", kDll);
         // Done on the host's file system, below the simulated machine; the folder has to be gone
         // before a junction can take its name.
         std::filesystem::remove_all(machine_.Host(data + "\\1.2.3.4\\shellext"));
         ASSERT_TRUE(fs::CreateJunction(data + "\\1.2.3.4\\shellext", "C:\\Elsewhere"));
       },
       "is a link"},
      {"DLL is a link out of Data",
       [&] {
         // The right bytes again, but here the folders are real and the file itself is the link.
         // It passes the check of the folders and is caught once opened, by the final path lying
         // outside Data; hence a reason other than the junction's.
         machine_.WriteFile("C:\\Elsewhere\\zarvoext.dll", kDll);
         std::filesystem::remove(machine_.Host(data + "\\1.2.3.4\\shellext\\zarvoext.dll"));
         ASSERT_TRUE(fs::CreateSymbolicLink(data + "\\1.2.3.4\\shellext\\zarvoext.dll", "C:\\Elsewhere\\zarvoext.dll"));
       },
       "a link or junction was followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted, junctions and links included, so that Download writes
    // into plain folders. In the first round there is nothing to remove, which remove_all does not
    // treat as an error.
    std::filesystem::remove_all(machine_.Host(data));
    std::filesystem::remove_all(machine_.Host("C:\\Elsewhere"));
    Download({1, 2, 3, 4});
    c.plant();
    auto done = DoShellextIn(root_, true);
    ASSERT_FALSE(done);
    const std::string message = done.error().Message();
    EXPECT_TRUE(message.starts_with("shell extension C:\\Program Files\\Kestrune\\Data\\1.2.3.4\\shellext\\zarvoext.dll "
                                    "refused: "))
        << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // The log is shared by the cases and keeps growing, so the full message of this case is looked
    // for, not a count of lines.
    EXPECT_TRUE(log_.Contains("Error setting up shellextension: " + message));
    EXPECT_TRUE(NothingRegistered());
  }
}

}  // namespace
}  // namespace shellext
