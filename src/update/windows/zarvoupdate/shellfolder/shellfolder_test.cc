// Removing a shell folder's registrations from the current user's hive on a
// scratch simulated machine.
#include "update/windows/zarvoupdate/shellfolder/shellfolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "platform/registry.h"
#include "testing/scratch_machine.h"

namespace shellfolder {
namespace {

namespace reg = platform::registry;

// 38 characters with its braces; the last test strips them to get a second, separate registration.
constexpr std::string_view kGuid = "{9A0B1C2D-3E4F-5061-7283-94A5B6C7D8E9}";
constexpr std::string_view kNameSpace = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";
constexpr std::string_view kHide = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\";
constexpr std::string_view kNotFound = "The system cannot find the file specified.";

bool Exists(const std::string& path) { return reg::Key::OpenKey(reg::HKCU, path, reg::KEY_READ).has_value(); }

// False both when the key is missing and when only the value is, so a test that needs the key to
// survive has to check that separately.
bool HasValue(const std::string& path, std::string_view name) {
  auto key = reg::Key::OpenKey(reg::HKCU, path, reg::KEY_READ);
  return key && key->GetValue(name).has_value();
}

std::string Class(std::string_view guid, std::string_view below = "") {
  return "SOFTWARE\\Classes\\CLSID\\" + std::string(guid) + std::string(below);
}

// A shell folder registered for the test's user as Explorer keeps one, with
// another GUID's values beside its own in the HideDesktopIcons keys.
void Plant(std::string_view guid) {
  // Instance has no entry of its own: creating InitPropertyBag below it creates it too, as well as
  // the class key above.
  for (const auto& path : {std::string(kNameSpace) + "\\" + std::string(guid), Class(guid, "\\Instance\\InitPropertyBag"),
                           Class(guid, "\\DefaultIcon"), Class(guid, "\\ShellFolder"), Class(guid, "\\InProcServer32")}) {
    ASSERT_TRUE(reg::Key::CreateKey(reg::HKCU, path, reg::KEY_READ)) << path;
  }
  for (const char* menu : {"NewStartPanel", "ClassicStartMenu"}) {
    auto key = reg::Key::CreateKey(reg::HKCU, std::string(kHide) + menu, reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->first.SetDWordValue(guid, 1));
    // Belongs to another icon. It shows whether the removal deletes one value or the whole key.
    ASSERT_TRUE(key->first.SetDWordValue("{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 0));
  }
}

class ShellFolderTest : public ::testing::Test {
 protected:
  testing_support::ScratchMachine machine_;
  logger::Capture log_;
};

TEST_F(ShellFolderTest, RemovesEveryEntryAndLogsNothing) {
  Plant(kGuid);
  ASSERT_TRUE(RemoveShellFolder(kGuid));
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
  EXPECT_FALSE(Exists(std::string(kNameSpace) + "\\" + std::string(kGuid)));
  // The parent key is shared with other shell folders and must stay, even though its only subkey
  // here is gone.
  EXPECT_TRUE(Exists(std::string(kNameSpace)));
  EXPECT_FALSE(Exists(Class(kGuid)));
  for (const char* menu : {"NewStartPanel", "ClassicStartMenu"}) {
    EXPECT_FALSE(HasValue(std::string(kHide) + menu, kGuid)) << menu;
    EXPECT_TRUE(HasValue(std::string(kHide) + menu, "{20D04FE0-3AEA-1069-A2D8-08002B30309D}")) << menu;
  }
}

// Of all the entries missing here, only the NameSpace key is reported. The six class keys and the
// two HideDesktopIcons keys are not found either, but IsNotFound keeps them out of the log.
TEST_F(ShellFolderTest, CleanMachineLogsOnlyTheNameSpaceLine) {
  ASSERT_TRUE(RemoveShellFolder(kGuid));
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Error removing NameSpace+uuid " + std::string(kNotFound)});
}

TEST_F(ShellFolderTest, EmptyGuidWarnsAndTouchesNothing) {
  // The key has no subkeys, so a deletion that reached it with an empty GUID would succeed and be
  // noticed below.
  ASSERT_TRUE(reg::Key::CreateKey(reg::HKCU, std::string(kNameSpace), reg::KEY_READ));
  {
    auto panel = reg::Key::CreateKey(reg::HKCU, std::string(kHide) + "NewStartPanel", reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(panel);
    // The empty name is the key's default value, the one that DeleteValue with an empty GUID would
    // hit.
    ASSERT_TRUE(panel->first.SetStringValue("", "default"));
  }
  ASSERT_TRUE(RemoveShellFolder(""));
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"WARNING: whitelabel shell folder guid is empty"});
  EXPECT_TRUE(Exists(std::string(kNameSpace)));
  EXPECT_TRUE(HasValue(std::string(kHide) + "NewStartPanel", ""));
}

// A subkey the removal does not know keeps the class key from being deleted. The one log line and
// the checks below show that its known subkeys went before it and that the later HideDesktopIcons
// step still ran.
TEST_F(ShellFolderTest, ClassKeyWithAnUnknownSubkeyStaysAndIsLogged) {
  Plant(kGuid);
  ASSERT_TRUE(reg::Key::CreateKey(reg::HKCU, Class(kGuid, "\\Extra"), reg::KEY_READ));
  ASSERT_TRUE(RemoveShellFolder(kGuid));
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Error removing " + Class(kGuid) + " Access is denied."});
  EXPECT_TRUE(Exists(Class(kGuid, "\\Extra")));
  EXPECT_FALSE(Exists(Class(kGuid, "\\Instance")));
  EXPECT_FALSE(Exists(Class(kGuid, "\\InProcServer32")));
  EXPECT_FALSE(HasValue(std::string(kHide) + "ClassicStartMenu", kGuid));
}

TEST_F(ShellFolderTest, GuidIsUsedAsGivenWithoutAddingBraces) {
  // Drops the first and the last character: 38 - 2 = 36 remain.
  const std::string bare(kGuid.substr(1, kGuid.size() - 2));
  Plant(kGuid);
  // Both forms are registered side by side, so code that added or ignored braces would remove the
  // wrong one or both.
  Plant(bare);
  ASSERT_TRUE(RemoveShellFolder(bare));
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_FALSE(Exists(Class(bare)));
  EXPECT_FALSE(HasValue(std::string(kHide) + "NewStartPanel", bare));
  // The braced registration is another one and stays whole.
  EXPECT_TRUE(Exists(std::string(kNameSpace) + "\\" + std::string(kGuid)));
  EXPECT_TRUE(Exists(Class(kGuid, "\\Instance\\InitPropertyBag")));
  EXPECT_TRUE(HasValue(std::string(kHide) + "NewStartPanel", kGuid));
}

}  // namespace
}  // namespace shellfolder
