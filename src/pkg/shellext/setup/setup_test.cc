// Registering and removing shell-extension entries on a scratch simulated
// machine, checking the registry and the traced lines.
#include "pkg/shellext/setup/setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace setup {
namespace {

namespace reg = platform::registry;

// Checks registration and removal by running them against a simulated machine and reading back
// both the registry and the traced lines. The tracer here gathers error and normal lines into one
// list, so a test can compare their order across the two kinds. SetupTest owns the machine, runs
// as an elevated alice unless a test switches to bob, and passes its tracer to setup::Register.
// Expected line counts follow from the steps: seven lines for a class with its icon, none for an
// overlay, eleven for a plain context menu. Tests that count removal lines after a registration
// clear the list first.
class RecordingTracer final : public trace::Tracer {
 public:
  void ErrorLine(std::string_view line) override { lines.emplace_back(line); }
  void PrintLine(std::string_view line) override { lines.emplace_back(line); }

  // The lines that begin with one of `prefixes`, in order.
  [[nodiscard]] std::vector<std::string> Starting(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      for (auto prefix : prefixes) {
        if (line.starts_with(prefix)) {
          out.push_back(line);
          // Stops after the first match, so a line that fits two prefixes is listed once.
          break;
        }
      }
    }
    return out;
  }

  std::vector<std::string> lines;
};

constexpr std::string_view kOverlays =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
constexpr std::string_view kApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr std::string_view kBlocked = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";
constexpr std::string_view kDllLong = "\\\\?\\C:\\Program Files\\Kestrune\\Data\\1.2.3.4\\shellext\\zarvoext.dll";

// The default value (or `name`) of a key; nullopt when the key or value is missing.
std::optional<std::string> ValueOf(reg::Root root, std::string_view path, std::string_view name = "") {
  auto key = reg::Key::OpenKey(root, path, reg::KEY_READ);
  if (!key) return std::nullopt;
  auto value = key->GetStringValue(name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool Exists(reg::Root root, std::string_view path) {
  return reg::Key::OpenKey(root, path, reg::KEY_READ).has_value();
}

// Tests rely on the positions: 0 to 2 are overlays, 3 is the context menu. The menu's name
// contains ContextMenu but not Modern, so it gets the Approved value without the extra Modern
// keys. Names begin with two blanks, which together with the four from
// ShellIconOverlayIdentifierPath put six in front of an overlay key's name.
std::vector<ShellExtension> Entries() {
  return {{"{11111111-1111-1111-1111-111111111111}", true, "  KestruneExtUpdatedIcon"},
          {"{22222222-2222-2222-2222-222222222222}", true, "  KestruneExtWorkingIcon"},
          {"{33333333-3333-3333-3333-333333333333}", true, "  KestruneExtErrorIcon"},
          {"{44444444-4444-4444-4444-444444444444}", false, "  KestruneExtContextMenu"}};
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    // Elevated, since the overlay keys and the Approved value lie in HKLM, which a standard user
    // may not write.
    machine_.RunAs(alice_, true);
  }

  [[nodiscard]] errors::Status Register(const std::vector<ShellExtension>& entries) {
    return setup::Register(dll_, entries, tracer_);
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  std::string alice_, bob_;
  localpath::LPath dll_ = localpath::LPath::FromRaw("C:/Program Files/Kestrune/Data/1.2.3.4/shellext/zarvoext.dll");
  RecordingTracer tracer_;
};

TEST(ShellExtensionTest, PathsPutBracesAroundTheUuidWhereMissing) {
  struct Case {
    const char* uuid;
    const char* value;
  };
  for (const auto& c : {Case{"{A-B}", "{A-B}"}, Case{"A-B", "{A-B}"}, Case{"{A-B", "{A-B}"}, Case{"A-B}", "{A-B}"}}) {
    const ShellExtension e{c.uuid, false, "N"};
    EXPECT_EQ(e.UUIDValue(), c.value) << c.uuid;
    EXPECT_EQ(e.CLSIDPath(), std::string("CLSID\\") + c.value);
    EXPECT_EQ(e.InProcServer32Path(), std::string("CLSID\\") + c.value + "\\InProcServer32");
  }
  const ShellExtension e{"x", true, " ZarvoExtErrorIcon"};
  // Four blanks from the method and one from the name make five.
  EXPECT_EQ(e.ShellIconOverlayIdentifierPath(), std::string(kOverlays) + "     ZarvoExtErrorIcon");
  EXPECT_EQ(e.ContextMenuHandlerPath1(), "*\\shellex\\ContextMenuHandlers\\ ZarvoExtErrorIcon");
  EXPECT_EQ(e.ContextMenuHandlerPath2(), "Directory\\Background\\shellex\\ContextMenuHandlers\\ ZarvoExtErrorIcon");
  EXPECT_EQ(e.ContextMenuHandlerPath3(), "Directory\\shellex\\ContextMenuHandlers\\ ZarvoExtErrorIcon");
  // Paths 4 to 6 repeat the text of 1 to 3 in another order, 5 matching 3 and 6 matching 2; the
  // root they are used with tells them apart.
  EXPECT_EQ(e.ContextMenuHandlerPath4(), e.ContextMenuHandlerPath1());
  EXPECT_EQ(e.ContextMenuHandlerPath5(), e.ContextMenuHandlerPath3());
  EXPECT_EQ(e.ContextMenuHandlerPath6(), e.ContextMenuHandlerPath2());
}

TEST_F(SetupTest, RegisterWritesEveryEntryAndTracesEachStep) {
  ASSERT_TRUE(Register(Entries()));
  for (const auto& e : Entries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(ValueOf(reg::HKCR, e.CLSIDPath()), e.name);
    EXPECT_EQ(ValueOf(reg::HKCR, e.InProcServer32Path()), std::string(kDllLong));
    EXPECT_EQ(ValueOf(reg::HKCR, e.InProcServer32Path(), "ThreadingModel"), "Apartment");
    EXPECT_EQ(ValueOf(reg::HKCR, e.CLSIDPath() + "\\DefaultIcon"), std::string(kDllLong) + ",0");
    // HKCR's new keys are the machine's.
    EXPECT_TRUE(Exists(reg::HKLM, "SOFTWARE\\Classes\\" + e.InProcServer32Path()));
    EXPECT_EQ(ValueOf(reg::HKLM, e.ShellIconOverlayIdentifierPath()),
              e.overlay_icon ? std::optional<std::string>(e.uuid) : std::nullopt);
  }
  const ShellExtension menu = Entries()[3];
  for (const auto& path : {menu.ContextMenuHandlerPath1(), menu.ContextMenuHandlerPath2(),
                           menu.ContextMenuHandlerPath3()}) {
    EXPECT_EQ(ValueOf(reg::HKCR, path), menu.uuid) << path;
    EXPECT_EQ(ValueOf(reg::HKCU, path), menu.uuid) << path;  // paths 4 to 6: HKCU itself
  }
  // Rules out handler keys in the user's own classes: HKCR writes went to the machine, and paths 4
  // to 6 lie directly below HKCU.
  EXPECT_FALSE(Exists(reg::HKCU, "Software\\Classes\\*"));
  EXPECT_EQ(ValueOf(reg::HKLM, kApproved, menu.uuid), menu.name);

  const std::string g1 = Entries()[0].uuid;
  const std::string g4 = menu.uuid;
  // RegisterCOM traces five lines and RegisterDLLIcon two; the overlay step that follows adds
  // none.
  const std::vector<std::string> first(tracer_.lines.begin(), tracer_.lines.begin() + 7);
  // Double blanks come from a label's own trailing blank plus the one Println puts between its
  // arguments.
  EXPECT_EQ(first, (std::vector<std::string>{
                       "Created HKCR  CLSID\\" + g1,
                       " set default=   KestruneExtUpdatedIcon",
                       "Created HKCR  CLSID\\" + g1 + "\\InProcServer32",
                       " set default= " + std::string(kDllLong),
                       " set ThreadingModel=Appartment",
                       "Setting HKCR CLSID\\" + g1 + "\\DefaultIcon",
                       "Setting default icon path: " + std::string(kDllLong) + ",0",
                   }));
  const std::string h = "shellex\\ContextMenuHandlers\\  KestruneExtContextMenu => " + g4;
  // Five announcements and then six writes; path 6 appears only among the writes.
  const std::vector<std::string> last(tracer_.lines.end() - 11, tracer_.lines.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      "Setting HKCR  *\\" + h, "Setting HKCR  Directory\\Background\\" + h,
                      "Setting HKCR  Directory\\" + h, "Setting HKCU  *\\" + h, "Setting HKCU  Directory\\" + h,
                      "Setting HKCR  *\\" + h, "Setting HKCR  Directory\\Background\\" + h,
                      "Setting HKCR  Directory\\" + h, "Setting HKCU  *\\" + h, "Setting HKCU  Directory\\" + h,
                      "Setting HKCU  Directory\\Background\\" + h}));
  // Four entries with seven lines each plus the menu's eleven: 39.
  EXPECT_EQ(tracer_.lines.size(), 4 * 7 + 11u);
}

TEST_F(SetupTest, GuidWithoutBracesIsWrittenWithBracesEverywhere) {
  const std::vector<ShellExtension> entries = {{"55555555-5555-5555-5555-555555555555", true, "  KestruneExtUpdatedIcon"},
                                               {"66666666-6666-6666-6666-666666666666", false, "  KestruneExtContextMenu"}};
  ASSERT_TRUE(Register(entries));
  EXPECT_TRUE(Exists(reg::HKCR, "CLSID\\{55555555-5555-5555-5555-555555555555}\\DefaultIcon"));
  // A key without braces would be one COM never looks up, as it writes class identifiers in
  // braces.
  EXPECT_FALSE(Exists(reg::HKCR, "CLSID\\55555555-5555-5555-5555-555555555555"));
  EXPECT_EQ(ValueOf(reg::HKLM, entries[0].ShellIconOverlayIdentifierPath()), "{55555555-5555-5555-5555-555555555555}");
  EXPECT_EQ(ValueOf(reg::HKCR, entries[1].ContextMenuHandlerPath1()), "{66666666-6666-6666-6666-666666666666}");
  EXPECT_EQ(ValueOf(reg::HKCU, entries[1].ContextMenuHandlerPath6()), "{66666666-6666-6666-6666-666666666666}");
  EXPECT_EQ(ValueOf(reg::HKLM, kApproved, "{66666666-6666-6666-6666-666666666666}"), "  KestruneExtContextMenu");
  // Here the braces matter in the value's name, not in its data.
  EXPECT_FALSE(ValueOf(reg::HKLM, kApproved, "66666666-6666-6666-6666-666666666666"));

  UnRegister({}, entries, tracer_);
  EXPECT_FALSE(Exists(reg::HKCR, "CLSID\\{55555555-5555-5555-5555-555555555555}"));
  EXPECT_FALSE(Exists(reg::HKCR, entries[1].ContextMenuHandlerPath1()));
}

TEST_F(SetupTest, RegisterThenUnRegisterLeavesOnlyTheApprovedValue) {
  ASSERT_TRUE(Register(Entries()));
  // Drops the registration's lines, so that the positions below count deletions alone.
  tracer_.lines.clear();
  UnRegister({}, Entries(), tracer_);
  for (const auto& e : Entries()) {
    EXPECT_FALSE(Exists(reg::HKCR, e.CLSIDPath())) << e.name;
    EXPECT_FALSE(Exists(reg::HKLM, e.ShellIconOverlayIdentifierPath())) << e.name;
  }
  const ShellExtension menu = Entries()[3];
  for (const auto& path : {menu.ContextMenuHandlerPath1(), menu.ContextMenuHandlerPath2(),
                           menu.ContextMenuHandlerPath3()}) {
    EXPECT_FALSE(Exists(reg::HKCR, path)) << path;
    EXPECT_FALSE(Exists(reg::HKCU, path)) << path;
  }
  // UnRegisterContextMenu deletes handler keys only, so the Approved value stays.
  EXPECT_EQ(ValueOf(reg::HKLM, kApproved, menu.uuid), menu.name);
  // The streamed text is evaluated only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(tracer_.Starting({"ERROR"}).empty()) << tracer_.Starting({"ERROR"}).front();
  EXPECT_EQ(tracer_.lines.front(), "DEL HKCR CLSID\\" + Entries()[0].uuid + "\\InProcServer32");
  // Positions 0 to 2 are the class's three deletions: InProcServer32, DefaultIcon and the class
  // key.
  EXPECT_EQ(tracer_.lines[3], "DEL HKLM " + Entries()[0].ShellIconOverlayIdentifierPath());
  EXPECT_EQ(tracer_.lines.back(), "DEL HKCU " + menu.ContextMenuHandlerPath6());
}

TEST_F(SetupTest, UnRegisterOnACleanMachineTracesEveryFailedDeletion) {
  UnRegister({}, Entries(), tracer_);
  // Three overlay entries give three class deletions and one overlay deletion each, 12 lines; the
  // menu gives 3 + 6, so 21 in all.
  ASSERT_EQ(tracer_.lines.size(), 3 * 4 + 3 + 6u);
  for (const auto& line : tracer_.lines) {
    EXPECT_TRUE(line.starts_with("ERROR DEL HKCR ") || line.starts_with("ERROR DEL HKCU ") ||
                line.starts_with("ERROR DEL HKLM "))
        << line;
    // A missing key is traced with its error and the next deletion still runs, so the count above
    // is as high as with everything registered.
    EXPECT_TRUE(line.ends_with(" The system cannot find the file specified.")) << line;
  }
  EXPECT_EQ(tracer_.lines[3], "ERROR DEL HKLM " + Entries()[0].ShellIconOverlayIdentifierPath() +
                                  " The system cannot find the file specified.");
}

TEST_F(SetupTest, FailureAtTheThirdOverlayUndoesEverythingNewestFirst) {
  // A key name of more than 255 characters cannot be created: the third
  // entry's class is written, its overlay key is not.
  std::vector<ShellExtension> entries = Entries();
  // The four blanks in front of the name make 256 characters, one over the limit; as the class's
  // default value the same name is accepted.
  entries[2].name = std::string(252, 'E');
  auto registered = Register(entries);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().Code(), platform::kErrorInvalidParameter);

  const std::string error = registered.error().Message();
  // What undoing one class traces: the label with the failure, then three deletions; the names
  // hold no Modern, so no category lines occur.
  auto com = [&](int i) {
    const std::string clsid = "CLSID\\" + entries[i].uuid;
    return std::vector<std::string>{"removing com object after error: " + error, "DEL HKCR " + clsid + "\\InProcServer32",
                                    "DEL HKCR " + clsid + "\\DefaultIcon", "DEL HKCR " + clsid};
  };
  auto overlay = [&](int i) {
    return std::vector<std::string>{"removing overlayicon after error: " + error,
                                    "DEL HKLM " + entries[i].ShellIconOverlayIdentifierPath()};
  };
  std::vector<std::string> want;
  // Begins with the third entry's class, whose undo was recorded before its overlay failed; there
  // is no overlay(2), as only a finished step is undone.
  for (const auto& part : {com(2), overlay(1), com(1), overlay(0), com(0)}) want.insert(want.end(), part.begin(), part.end());
  EXPECT_EQ(tracer_.Starting({"removing", "DEL", "ERROR"}), want);
  for (const auto& e : entries) {
    EXPECT_FALSE(Exists(reg::HKCR, e.CLSIDPath())) << e.name;
    EXPECT_FALSE(Exists(reg::HKLM, e.ShellIconOverlayIdentifierPath())) << e.name;
  }
  EXPECT_FALSE(Exists(reg::HKCR, entries[3].CLSIDPath()));  // never reached
}

TEST_F(SetupTest, StandardUserRegistersNothing) {
  // On a clean machine the first class key is already the machine's to create.
  machine_.RunAs(bob_, false);
  auto registered = Register(Entries());
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().Code(), platform::kErrorAccessDenied);
  // RegisterCOM traces only after creating a key, and with nothing registered there is no undo
  // line either.
  EXPECT_TRUE(tracer_.lines.empty());
  EXPECT_FALSE(Exists(reg::HKCR, Entries()[0].CLSIDPath()));
}

TEST_F(SetupTest, StandardUsersOwnClassesAreUndoneWhenTheFirstOverlayFails) {
  // Bob's classes hold the first entry's keys: its class is written there,
  // the overlay needs the machine's hive and fails.
  machine_.RunAs(bob_, false);
  const ShellExtension first = Entries()[0];
  for (const auto& path : {first.InProcServer32Path(), first.CLSIDPath() + "\\DefaultIcon"}) {
    // Creating the two subkeys also creates the class key above them, and with the keys in Bob's
    // hive HKCR opens them there. Read access is enough, as only their existence matters.
    ASSERT_TRUE(reg::Key::CreateKey(reg::HKCU, "Software\\Classes\\" + path, reg::KEY_READ));
  }
  auto registered = Register(Entries());
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().Code(), platform::kErrorAccessDenied);
  EXPECT_EQ(tracer_.Starting({"removing", "DEL", "ERROR"}),
            (std::vector<std::string>{"removing com object after error: " + registered.error().Message(),
                                      "DEL HKCR " + first.InProcServer32Path(),
                                      "DEL HKCR " + first.CLSIDPath() + "\\DefaultIcon", "DEL HKCR " + first.CLSIDPath()}));
  // The undo went through HKCR as well and so removed the keys prepared in Bob's hive.
  EXPECT_FALSE(Exists(reg::HKCU, "Software\\Classes\\" + first.CLSIDPath()));
  EXPECT_FALSE(Exists(reg::HKCR, first.CLSIDPath()));
}

TEST_F(SetupTest, EntriesWithoutUuidAreSkipped) {
  std::vector<ShellExtension> entries = Entries();
  entries[1].uuid.clear();
  entries[3].uuid.clear();
  ASSERT_TRUE(Register(entries));
  // The path that UUIDValue's braces around nothing would give if such an entry were not skipped.
  EXPECT_FALSE(Exists(reg::HKCR, "CLSID\\{}"));
  EXPECT_FALSE(Exists(reg::HKLM, entries[1].ShellIconOverlayIdentifierPath()));
  EXPECT_FALSE(Exists(reg::HKCR, entries[3].ContextMenuHandlerPath1()));
  EXPECT_EQ(tracer_.lines.size(), 2 * 7u);

  tracer_.lines.clear();
  UnRegister({}, entries, tracer_);
  // Three class deletions and one overlay deletion for each of the two entries that kept their
  // UUID.
  EXPECT_EQ(tracer_.lines.size(), 2 * 4u);
  EXPECT_TRUE(tracer_.Starting({"ERROR"}).empty());
}

TEST_F(SetupTest, ModernContextMenuAddsItsCategoryAndClearsItsBlock) {
  // The name contains both Modern and ContextMenu, so the Approved value is written as well as the
  // Modern keys.
  const ShellExtension modern{"{77777777-7777-7777-7777-777777777777}", false, "  KestruneExtModernContextMenu"};
  {
    // Puts the class on the blocked list first, so that its absence later proves the removal; the
    // scope closes the key before Register opens it.
    auto blocked = reg::Key::CreateKey(reg::HKLM, kBlocked, reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(blocked);
    ASSERT_TRUE(blocked->first.SetStringValue(modern.uuid, ""));
  }
  ASSERT_TRUE(Register({modern}));
  EXPECT_TRUE(Exists(reg::HKCR, modern.CLSIDPath() + std::string(kModernCategory)));
  EXPECT_FALSE(ValueOf(reg::HKLM, kBlocked, modern.uuid));
  EXPECT_EQ(ValueOf(reg::HKLM, kApproved, modern.uuid), modern.name);
  const std::string all = "AllFileSystemObjects\\shellex\\ContextMenuHandlers\\" + modern.name;
  EXPECT_EQ(ValueOf(reg::HKCR, all), modern.uuid);

  UnRegister({}, {modern}, tracer_);
  // The class key can only go once the category key and Implemented Categories below it are gone,
  // so this covers their deletion too.
  EXPECT_FALSE(Exists(reg::HKCR, modern.CLSIDPath()));
  EXPECT_FALSE(Exists(reg::HKCR, modern.ContextMenuHandlerPath2()));
  EXPECT_EQ(ValueOf(reg::HKCR, all), modern.uuid);  // left as it is
  EXPECT_EQ(ValueOf(reg::HKLM, kApproved, modern.uuid), modern.name);
}

}  // namespace
}  // namespace setup
