// The older client's shortcuts captured and written back on a simulated
// machine with alice and bob, by the updater's run as SYSTEM (a helper program
// installed as the brand's updater). Brand Dranmek: application "Dranmek
// Cloud" (Dranmek.exe), the older client's start-menu folder "Dranmek Cloud",
// the new one "Dranmek"; brand Ulvask keeps its folder name.
#include "update/windows/zarvoupdate/oldshortcuts/oldshortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "simcontrol/shelllink.h"
#include "testing/scratch_machine.h"
#include "testing/tool_result.h"
#include "testing/tool_run.h"
#include "whitelabels/config.h"

namespace oldshortcuts {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using localpath::LPath;
using localpath::NewFromAbsolute;

// Plants shortcuts on a simulated Windows machine, lets a helper program capture and rewrite them
// as SYSTEM, then compares the helper's report and the folders with what is expected. Lnk returns
// the bytes of each shortcut it plants, so a test can tell which shortcut a file came from after
// it was renamed or copied. Migrate installs and runs the helper and turns its JSON result into
// captured paths and log lines. Planting has to come before the run and the checks after it, as
// they share the fixture's one machine. The last two tests call the path and folder functions
// directly in the test process.
constexpr const char* kOldExe = "C:\\Program Files (x86)\\Dranmek Cloud\\DranmekCloud.exe";
constexpr const char* kApp = "C:\\Program Files\\Dranmek\\Data\\Current\\Dranmek.exe";
// A shortcut to the updater counts as one to this client, just like one to kApp: the tests plant
// both kinds and expect both to be captured.
constexpr const char* kUpdater = "C:\\Program Files\\Dranmek\\DranmekUpdate.exe";
constexpr const char* kPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr const char* kAlice = "C:\\Users\\alice\\Desktop";
constexpr const char* kBob = "C:\\Users\\bob\\Desktop";
const std::string kOldMenu = std::string(kPrograms) + "\\Dranmek Cloud";
const std::string kNewMenu = std::string(kPrograms) + "\\Dranmek";

// Throws when the brand cannot be loaded, so a test stops with the loader's message instead of
// using an empty result.
whitelabels::Whitelabel Brand(const char* id) {
  auto config = whitelabels::LoadWhitelabelConfig(id);
  if (!config) throw std::runtime_error(config.error().Message());
  return whitelabels::Whitelabel(std::move(*config));
}

class OldShortcutsTest : public ::testing::Test {
 protected:
  // The shortcuts are planted and looked at as SYSTEM, in every user's folders.
  OldShortcutsTest() { machine_.RunAs(platform::machine::kSystemSid, true); }

  // Both lists stay empty when the helper returned no result.
  struct Run {
    std::vector<std::string> captured;  // the captures' file paths, in order
    std::vector<std::string> log;
  };

  // Runs the capture and the rewrite as the migration does: as SYSTEM, from
  // the brand's install root.
  Run Migrate(const char* brand = "dranmek", const char* root = "C:\\Program Files\\Dranmek",
              const char* updater = "DranmekUpdate.exe") {
    // With the defaults this is the same path as kUpdater. The helper has to sit at the brand's
    // own updater path, so a test for another brand must pass a matching root and file name.
    const std::string exe = fmt::format("{}\\{}", root, updater);
    machine_.InstallProgram(ZARVO_OLDSHORTCUTS_TOOL, exe);
    // The helper reads three arguments: result file, brand id and older executable. Only the last
    // two are given here; the result file is put in front by RunTool.
    const nlohmann::json result =
        testing_support::RunTool(machine_, {platform::machine::kSystemSid, true, 0}, exe, {brand, kOldExe});
    Run run;
    // A null result has no "captured" or "log" to index, so the empty Run is returned and the
    // test's own checks fail instead.
    if (result.is_null()) return run;
    for (const auto& capture : result["captured"]) run.captured.push_back(capture["FilePath"].get<std::string>());
    run.log = result["log"].get<std::vector<std::string>>();
    return run;
  }

  // Writes a shortcut to `target` at `path` (its folder made); returns its bytes.
  std::string Lnk(const std::string& path, const std::string& target, const std::string& description = "") const {
    // Cuts at the last backslash: "C:\Users\bob\Desktop\Old.lnk" gives the folder
    // "C:\Users\bob\Desktop". The path must therefore contain a backslash.
    EXPECT_TRUE(fs::MkdirAll(path.substr(0, path.rfind('\\'))));
    auto written = platform::shelllink::WriteShortcut(path, {.target = target, .description = description});
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(written) << written.error().Message();
    return machine_.ReadFile(path);
  }

  // The names in a folder of the machine, sorted; empty for a missing folder.
  std::vector<std::string> Names(std::string_view folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code argument a missing folder gives an empty iteration instead of an
    // exception.
    for (const auto& e : stdfs::directory_iterator(machine_.Host(folder), ec)) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order. The sort is by byte value, so capitals come before
    // small letters in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folder must not end in a backslash; the name may hold a sub-folder, as in "Sub\Y.lnk".
  static std::string In(std::string_view folder, std::string_view name) { return fmt::format("{}\\{}", folder, name); }

  // gtest builds a new fixture object for each test, so no shortcut or attribute carries over from
  // one test to the next.
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}, .admins = {"alice"}, .logged_on = "alice"}};
};

TEST_F(OldShortcutsTest, OlderClientsShortcutsBecomeCopiesOfTheStartMenusShortcutToTheApplication) {
  // Its rewritten path is the new folder's "Dranmek Cloud.lnk", which the next line plants, so two
  // captures end up at one path.
  Lnk(In(kOldMenu, "Dranmek Cloud (old).lnk"), kOldExe);
  // The description makes these bytes differ from those of bob's shortcut to the same target,
  // which lets the checks below tell which of the two was copied.
  const std::string start_menu = Lnk(In(kNewMenu, "Dranmek Cloud.lnk"), kApp, "from the installer");
  Lnk(In(kAlice, "Old.lnk"), kOldExe);
  // Windows refuses to delete a read-only file, so the run has to deal with the attribute before
  // the old name can disappear.
  ASSERT_TRUE(fs::SetFileAttributes(In(kAlice, "Old.lnk"), fs::kAttributeReadOnly));
  const std::string bobs = Lnk(In(kBob, "Dranmek Cloud.lnk"), kApp, "bob's own, with other bytes");
  const std::string other = Lnk(In(kBob, "Other.lnk"), "C:\\Windows\\notepad.exe");
  // Points to this application, yet is expected to be neither captured nor renamed. The path
  // rewrite accepts the extension in any letter case (see the "Old.LnK" row in RenameAndRewrite),
  // so it is the capture that passes over ".LNK".
  const std::string upper = Lnk(In(kBob, "Upper.LNK"), kApp);

  const Run run = Migrate();

  // The order matters: the desktops come first, then the older start-menu folder, then the new
  // one. Captured paths use forward slashes, while the log lines below use backslashes.
  EXPECT_EQ(run.captured, std::vector<std::string>({"C:/Users/alice/Desktop/Old.lnk",
                                                    "C:/Users/bob/Desktop/Dranmek Cloud.lnk",
                                                    "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/"
                                                    "Dranmek Cloud/Dranmek Cloud (old).lnk",
                                                    "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/"
                                                    "Dranmek/Dranmek Cloud.lnk"}));
  EXPECT_EQ(Names(kAlice), std::vector<std::string>({"Dranmek Cloud.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(kAlice, "Dranmek Cloud.lnk")), start_menu) << "the start menu's, not bob's";
  // Names returns an empty list for an empty folder and for a missing one, so this holds whether
  // or not the folder itself was removed.
  EXPECT_EQ(Names(kOldMenu), std::vector<std::string>());
  EXPECT_EQ(Names(kNewMenu), std::vector<std::string>({"Dranmek Cloud.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(kNewMenu, "Dranmek Cloud.lnk")), start_menu);
  EXPECT_EQ(Names(kBob), std::vector<std::string>({"Dranmek Cloud.lnk", "Other.lnk", "Upper.LNK"}));
  EXPECT_EQ(machine_.ReadFile(In(kBob, "Dranmek Cloud.lnk")), bobs);
  EXPECT_EQ(machine_.ReadFile(In(kBob, "Other.lnk")), other);
  EXPECT_EQ(machine_.ReadFile(In(kBob, "Upper.LNK")), upper);

  const auto restored = std::count_if(run.log.begin(), run.log.end(),
                                      [](const std::string& line) { return line.starts_with("restored shortcut to"); });
  // Four lines for three files: alice's, bob's and the start menu's, the last written for two
  // captures.
  EXPECT_EQ(restored, 4) << nlohmann::json(run.log).dump(1);
  EXPECT_NE(std::find(run.log.begin(), run.log.end(),
                      fmt::format("restored shortcut to {} => {}", In(kAlice, "Dranmek Cloud.lnk"), kApp)),
            run.log.end());
}

TEST_F(OldShortcutsTest, WithoutAShortcutToThisClientTheOlderClientsAreLeftAlone) {
  const std::string old = Lnk(In(kAlice, "Old.lnk"), kOldExe);
  // Named like the application, but not this client's: never copied to others.
  const std::string planted = Lnk(In(kBob, "Mine.lnk"), "C:\\Users\\bob\\Dranmek.exe");

  const Run run = Migrate();

  // Old.lnk is captured for the older executable it points to, Mine.lnk although its target lies
  // outside the install root. Being captured is thus not enough to serve as the source for
  // replacing older shortcuts.
  EXPECT_EQ(run.captured.size(), 2u);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>({"Old.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(kAlice, "Old.lnk")), old);
  EXPECT_EQ(Names(kBob), std::vector<std::string>({"Dranmek Cloud.lnk"})) << "bob's own is renamed";
  EXPECT_EQ(machine_.ReadFile(In(kBob, "Dranmek Cloud.lnk")), planted);
}

TEST_F(OldShortcutsTest, ShortcutInTheOlderStartMenuFolderMovesIntoANewFolder) {
  // A shortcut that already leads to this client keeps its own bytes; only its folder and name
  // change, here from "Dranmek Cloud\X.lnk" to "Dranmek\Dranmek Cloud.lnk".
  const std::string shortcut = Lnk(In(kOldMenu, "X.lnk"), kUpdater);
  Lnk(In(kOldMenu, "Sub\\Y.lnk"), kApp);
  // Guards the premise that the new folder holds nothing yet, so what is found there later was put
  // there by the run.
  ASSERT_TRUE(Names(kNewMenu).empty());

  const Run run = Migrate();

  EXPECT_EQ(run.captured.size(), 1u) << "sub-folders are not entered";
  EXPECT_EQ(Names(kNewMenu), std::vector<std::string>({"Dranmek Cloud.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(kNewMenu, "Dranmek Cloud.lnk")), shortcut);
  // Sub still holds Y.lnk, so the older folder must survive the run even though its own shortcut
  // has moved out.
  EXPECT_EQ(Names(kOldMenu), std::vector<std::string>({"Sub"}));
}

TEST_F(OldShortcutsTest, EqualStartMenuFolderNamesAreSearchedOnceAndOnlyRenamed) {
  const std::string menu = std::string(kPrograms) + "\\Ulvask";
  // This brand's older and new start-menu folders are the same one. Searching it once for each
  // role would list this shortcut twice in the captures.
  const std::string shortcut = Lnk(In(menu, "Old name.lnk"), "C:\\Program Files\\Ulvask\\Data\\Current\\Ulvask.exe");

  // Root and updater name must be this brand's, since Migrate's defaults belong to Dranmek.
  const Run run = Migrate("ulvask", "C:\\Program Files\\Ulvask", "UlvaskUpdate.exe");

  EXPECT_EQ(run.captured, std::vector<std::string>(
                              {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Ulvask/Old name.lnk"}));
  EXPECT_EQ(Names(menu), std::vector<std::string>({"Ulvask.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(menu, "Ulvask.lnk")), shortcut);
}

TEST_F(OldShortcutsTest, LaterOfTwoShortcutsToOnePathWinsAndTargetCaseMatters) {
  // A.lnk and B.lnk are both rewritten to "Dranmek Cloud.lnk" on the same desktop. B is captured
  // after A, so its bytes are the ones expected to remain.
  Lnk(In(kAlice, "A.lnk"), kApp, "first");
  const std::string later = Lnk(In(kAlice, "B.lnk"), kUpdater, "later");
  // Differs from kApp only in the small "d" of the file name. That is enough to keep it out of the
  // captures, which leaves the two counted below.
  const std::string lower = Lnk(In(kAlice, "C.lnk"), "C:\\Program Files\\Dranmek\\Data\\Current\\dranmek.exe");

  const Run run = Migrate();

  EXPECT_EQ(run.captured.size(), 2u);
  EXPECT_EQ(Names(kAlice), std::vector<std::string>({"C.lnk", "Dranmek Cloud.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(kAlice, "Dranmek Cloud.lnk")), later);
  EXPECT_EQ(machine_.ReadFile(In(kAlice, "C.lnk")), lower);
}

TEST_F(OldShortcutsTest, ReadOnlyShortcutKeepsItsAttributeWhereItIsWrittenAgain) {
  const std::string shortcut = Lnk(In(kBob, "Old name.lnk"), kApp);
  // The file is written under a new name and the old one is deleted, so the attribute survives
  // only if the run carries it over to the new file.
  ASSERT_TRUE(fs::SetFileAttributes(In(kBob, "Old name.lnk"), fs::kAttributeReadOnly));

  const Run run = Migrate();

  EXPECT_EQ(Names(kBob), std::vector<std::string>({"Dranmek Cloud.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(kBob, "Dranmek Cloud.lnk")), shortcut);
  auto attributes = fs::GetFileAttributes(In(kBob, "Dranmek Cloud.lnk"));
  ASSERT_TRUE(attributes);
  // Tests just the read-only bit; other attributes may be set as well.
  EXPECT_NE(*attributes & fs::kAttributeReadOnly, 0u);
}

// A shortcut whose name differs from the application's only in letter case
// names the same entry as the rewritten path: it is written in place, never
// deleted under its own name, and every "restored" line names a shortcut
// that is there.
TEST_F(OldShortcutsTest, NameDifferingOnlyInCaseIsWrittenInPlaceAndKept) {
  struct Case {
    std::string folder;
    std::string name;
  };
  // One case lies on a desktop and one in the new start-menu folder; a single run handles both.
  const Case cases[] = {{kBob, "dranmek cloud.lnk"}, {kNewMenu, "DRANMEK CLOUD.lnk"}};
  std::vector<std::string> bytes;
  // The folder goes into the description, so the two shortcuts have different bytes and a mix-up
  // between the folders would show.
  for (const Case& c : cases) bytes.push_back(Lnk(In(c.folder, c.name), kApp, "in " + c.folder));

  const Run run = Migrate();

  ASSERT_EQ(run.captured.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<std::string> names = Names(cases[i].folder);
    ASSERT_EQ(names.size(), 1u) << "the shortcut is still there, once";
    // Either spelling is accepted. What counts is that one entry is left and that it holds the
    // original bytes.
    EXPECT_TRUE(wintext::EqualFold(names[0], "Dranmek Cloud.lnk")) << names[0];
    EXPECT_EQ(machine_.ReadFile(In(cases[i].folder, names[0])), bytes[i]);
  }
  for (const std::string& line : run.log) {
    EXPECT_FALSE(line.starts_with("restoreShortcuts: unable to")) << line;
    if (!line.starts_with("restored shortcut to ")) continue;
    // Takes the text between the prefix and " => ". For "restored shortcut to C:\a.lnk => X" the
    // prefix is 21 characters long and the arrow starts at 29, so the 8 characters of "C:\a.lnk"
    // remain.
    const std::string path = line.substr(std::string("restored shortcut to ").size(),
                                         line.find(" => ") - std::string("restored shortcut to ").size());
    EXPECT_TRUE(fs::Lstat(path)) << "restored, yet gone: " << line;
  }
}

TEST_F(OldShortcutsTest, PlantedLinksDoNotLeadTheRunToWriteOrDeleteOutside) {
  // A shortcut to this client has to exist, because without one the run leaves older shortcuts
  // alone and the checks below would pass without testing the links.
  const std::string start_menu = Lnk(In(kNewMenu, "Dranmek Cloud.lnk"), kApp);
  // Alice's desktop is a junction to a folder of bob's; bob's holds a link
  // named like an old shortcut, to a file outside.
  const std::string secret = "C:\\Secret";
  // Points to the older executable, so the run would rewrite it if it came here through the
  // junction or the link.
  const std::string secret_old = Lnk(In(secret, "Old.lnk"), kOldExe);
  // The real desktop has to go first, as the junction takes its path.
  ASSERT_TRUE(fs::RemoveAll(kAlice));
  ASSERT_TRUE(fs::CreateJunction(kAlice, secret));
  ASSERT_TRUE(fs::CreateSymbolicLink(In(kBob, "Old.lnk"), In(secret, "Old.lnk")));
  // The older start-menu folder is a junction to another folder outside.
  const std::string elsewhere = "C:\\Elsewhere";
  const std::string elsewhere_old = Lnk(In(elsewhere, "X.lnk"), kOldExe);
  ASSERT_TRUE(fs::CreateJunction(kOldMenu, elsewhere));

  const Run run = Migrate();

  EXPECT_EQ(run.captured, std::vector<std::string>(
                              {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek/Dranmek Cloud.lnk"}));
  EXPECT_EQ(Names(secret), std::vector<std::string>({"Old.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(secret, "Old.lnk")), secret_old);
  EXPECT_EQ(Names(elsewhere), std::vector<std::string>({"X.lnk"}));
  EXPECT_EQ(machine_.ReadFile(In(elsewhere, "X.lnk")), elsewhere_old);
  EXPECT_EQ(Names(kBob), std::vector<std::string>({"Old.lnk"}));
  // Lstat looks at the link itself, so this shows that the link was not replaced by an ordinary
  // file.
  auto link = fs::Lstat(In(kBob, "Old.lnk"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->IsReparsePoint());
  EXPECT_EQ(machine_.ReadFile(In(kNewMenu, "Dranmek Cloud.lnk")), start_menu);
}

// bob changes his desktop while the run as SYSTEM is between two steps: after
// it listed the desktop (his shortcut becomes a link to alice's private
// shortcut), or after it decided to delete his older shortcut (the desktop
// becomes a junction to alice's Documents, which hold a file of that name).
// What the run opens or deletes is what it looked at: alice's files are
// neither read into bob's desktop nor deleted.
TEST_F(OldShortcutsTest, LinksSwappedInWhileTheRunIsHeldAreNeitherFollowedNorDeletedThrough) {
  auto info = platform::machine::Load(machine_.Root());
  ASSERT_TRUE(info);
  // The swap has to run under bob's account, and RunAs takes a SID, not a name.
  const std::string bob = info->FindAccountByName("bob")->sid;
  const std::string documents = "C:\\Users\\alice\\Documents";
  struct Case {
    const char* name;
    // The step and path at which the helper stops and waits while the swap is made.
    testing_support::ToolHold hold;
    std::function<void()> swap;  // run as bob
  };
  const Case cases[] = {
      {"ShortcutBecomesALinkAfterTheListing",
       {"listed", kBob},
       [&] {
         ASSERT_TRUE(fs::Remove(In(kBob, "Old.lnk")));
         ASSERT_TRUE(fs::CreateSymbolicLink(In(kBob, "Old.lnk"), In(documents, "Old.lnk")));
       }},
      {"DesktopBecomesAJunctionBeforeTheDelete",
       {"removing", In(kBob, "Old.lnk")},
       [&] {
         // The real desktop lives on under ".moved" with Old.lnk still in it, which is why the
         // checks below look in both places.
         ASSERT_TRUE(fs::Rename(kBob, std::string(kBob) + ".moved"));
         ASSERT_TRUE(fs::CreateJunction(kBob, documents));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state; links, renamed folders or shortcuts left by the case
    // before would change what the run finds.
    ASSERT_TRUE(fs::RemoveAll(kBob));
    ASSERT_TRUE(fs::RemoveAll(std::string(kBob) + ".moved"));
    ASSERT_TRUE(fs::RemoveAll(kNewMenu));
    Lnk(In(kNewMenu, "Dranmek Cloud.lnk"), kApp);
    Lnk(In(kBob, "Old.lnk"), kOldExe);
    // Targets this application, so it would qualify for capture if the run followed a link to it.
    // The description makes its bytes unlike those of the other shortcuts.
    const std::string private_bytes = Lnk(In(documents, "Old.lnk"), kApp, "alice's private shortcut");
    const std::string exe = "C:\\Program Files\\Dranmek\\DranmekUpdate.exe";
    machine_.InstallProgram(ZARVO_OLDSHORTCUTS_TOOL, exe);

    const nlohmann::json result = testing_support::RunToolHeld(
        machine_, {platform::machine::kSystemSid, true, 0}, exe, {"dranmek", kOldExe}, c.hold, [&] {
          // The swap is made with bob's rights only. The switch back to SYSTEM afterwards lets the
          // test read every user's folders again.
          machine_.RunAs(bob, false);
          c.swap();
          machine_.RunAs(platform::machine::kSystemSid, true);
        });

    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(Names(documents), std::vector<std::string>({"Old.lnk"})) << result["log"].dump(1);
    EXPECT_EQ(machine_.ReadFile(In(documents, "Old.lnk")), private_bytes);
    for (const std::string& desktop : {std::string(kBob), std::string(kBob) + ".moved"}) {
      std::error_code ec;
      // symlink_status does not follow links, so a desktop that is now a junction is skipped.
      // Otherwise Names would list alice's Documents through it and her own file would be taken
      // for a copy.
      if (!stdfs::is_directory(stdfs::symlink_status(machine_.Host(desktop), ec))) continue;
      for (const std::string& name : Names(desktop)) {
        // A link that bob made himself leads to alice's file without any copy having been made, so
        // only ordinary files are compared.
        if (stdfs::is_symlink(stdfs::symlink_status(machine_.Host(In(desktop, name)), ec))) continue;
        EXPECT_NE(machine_.ReadFile(In(desktop, name)), private_bytes) << "alice's shortcut read into " << name;
      }
    }
    // Removes the junction itself, so that the clean-up at the start of a following case does not
    // meet it.
    if (stdfs::is_symlink(stdfs::symlink_status(machine_.Host(kBob)))) {
      ASSERT_TRUE(fs::Remove(kBob));
    }
  }
}

TEST_F(OldShortcutsTest, PlantedLinkAtTheNewStartMenuFolderIsNotWrittenThrough) {
  const std::string shortcut = Lnk(In(kOldMenu, "X.lnk"), kApp);
  const std::string secret = "C:\\Secret";
  ASSERT_TRUE(fs::MkdirAll(secret));
  ASSERT_TRUE(fs::CreateJunction(kNewMenu, secret));

  const Run run = Migrate();

  EXPECT_TRUE(Names(secret).empty());
  // The old shortcut may be deleted only once its replacement is written; here the write fails, so
  // the original must stay.
  EXPECT_EQ(Names(kOldMenu), std::vector<std::string>({"X.lnk"})) << "kept when its new copy cannot be written";
  EXPECT_NE(std::find_if(run.log.begin(), run.log.end(),
                         [](const std::string& line) {
                           return line.starts_with("restoreShortcuts: unable to save shortcut path:");
                         }),
            run.log.end())
      << nlohmann::json(run.log).dump(1);
}

// The path rules, in this process.
TEST(ShortcutPathTest, RenameAndRewrite) {
  testing_support::ScratchMachine machine;
  const auto brand = Brand("dranmek");
  const auto old = brand.OldAppConfig();
  ASSERT_TRUE(old);
  struct Case {
    const char* path;
    const char* rewritten;
  };
  const std::string programs = "C:/ProgramData/Microsoft/Windows/Start Menu/Programs";
  // Only the last element is renamed, and only when its extension is "lnk" in any letter case. The
  // older folder is matched as a whole path element: "Dranmek Cloud/Sub" becomes "Dranmek/Sub",
  // while "Dranmek Cloud Extra" keeps its name.
  const Case cases[] = {
      {"C:/Users/alice/Desktop/Old.lnk", "C:/Users/alice/Desktop/Dranmek Cloud.lnk"},
      {"C:/Users/alice/Desktop/Old.LnK", "C:/Users/alice/Desktop/Dranmek Cloud.lnk"},
      {"C:/Users/alice/Desktop/Old.url", "C:/Users/alice/Desktop/Old.url"},
      {"C:/Users/alice/Desktop/Old", "C:/Users/alice/Desktop/Old"},
      {"C:/Users/alice/Desktop/Dranmek Cloud.lnk", "C:/Users/alice/Desktop/Dranmek Cloud.lnk"},
      {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek Cloud/X.lnk",
       "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek/Dranmek Cloud.lnk"},
      {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek Cloud/Sub/X.lnk",
       "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek/Sub/Dranmek Cloud.lnk"},
      {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek Cloud Extra/X.lnk",
       "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Dranmek Cloud Extra/Dranmek Cloud.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [path, changed] = RewriteShortcutPath(brand, *old, LPath::FromRaw(c.path));
    EXPECT_EQ(path.Raw(), c.rewritten);
    // The flag must be false exactly for the rows whose two paths are equal, such as "Old.url".
    EXPECT_EQ(changed, std::string_view(c.path) != c.rewritten);
  }
  EXPECT_EQ(RenameShortcut(LPath::FromRaw("C:/a.b/c"), "N").Raw(), "C:/a.b/c") << "no extension in the last element";
  EXPECT_FALSE(RewriteShortcutPath(brand, *old, LPath::FromRaw("C:/Users/alice/Desktop/DRANMEK CLOUD.lnk")).second)
      << "a name differing only in letter case names the same entry";

  const StartMenuRename rename = StartMenuFolderRename(brand, *old);
  EXPECT_EQ(rename.old_folder.Raw(), programs + "/Dranmek Cloud");
  EXPECT_EQ(rename.new_folder.Raw(), programs + "/Dranmek");
  EXPECT_TRUE(rename.renamed);
  const auto ulvask = Brand("ulvask");
  EXPECT_FALSE(StartMenuFolderRename(ulvask, *ulvask.OldAppConfig()).renamed);
}

TEST(ShortcutFoldersTest, OtherUsersDesktopsLeaveOutTheFirstAndUnknownUsers) {
  testing_support::ScratchMachine machine({.users = {"alice", "bob"}});
  auto info = platform::machine::Load(machine.Root());
  ASSERT_TRUE(info);
  std::vector<users::WindowsUser> users;
  for (const char* name : {"alice", "bob"}) users.push_back({.name = name, .sid = info->FindAccountByName(name)->sid});
  // No account on the machine has this SID, so the lookup of its desktop fails.
  users.push_back({.name = "ghost", .sid = "S-1-5-21-1-2-3-4000"});
  // Has to exist before the call, since it collects the lines logged from here on.
  const testing_support::CapturedLog log;
  // Alice's desktop is passed as the one already known, so it is left out of the result although
  // she is in the list.
  auto folders = GetAllUsersDesktopFolders(NewFromAbsolute(kAlice), users);
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].Raw(), "C:/Users/bob/Desktop");
  // An unknown user costs one log line, not the whole call: bob's desktop is still returned.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Lines()[0].get<std::string>().starts_with("Unable to get user desktop path ghost => "))
      << log.Lines();
}

}  // namespace
}  // namespace oldshortcuts
