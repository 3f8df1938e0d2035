// Files trusted only when SYSTEM or Administrators made them, on a scratch
// machine: what a standard user can put in a folder all users may write (his
// own file, a link to a file SYSTEM owns, a folder) is refused, a link is
// removed as a link, and nothing behind a link is touched.
#include "pkg/file/fsutil/trusted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

// A folder every user may add files to, as the brand's ProgramData folder is.
constexpr const char* kShared = "C:\\ProgramData\\Shared";
constexpr const char* kSharedRecord =
    "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)";
// A file of SYSTEM's that users read.
constexpr const char* kSystemsFile = "C:\\Windows\\system.ini";

std::string Entry(std::string_view name) { return std::string(kShared) + "\\" + std::string(name); }

// What is in the place of the name "it", and how it is judged.
struct Case {
  std::string name;
  std::function<void()> plant;  // run as bob unless `as_system`
  bool as_system = false;
  bool trusted = false;
  bool missing = false;            // refused as missing (IsNotExist), not as untrusted
  std::string why;                 // a part of the refusal
  bool link_left = false;          // a link is still there afterwards
};

class TrustedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    bob_ = info->FindAccountByName("bob")->sid;
    stdfs::create_directories(machine_.Host(kShared));
    ASSERT_TRUE(platform::security::SetFileSecurity(machine_.Root(), kShared, kSharedRecord));
    machine_.WriteFile(kSystemsFile, "[system]");
  }

  void Plant(const Case& c) const {
    machine_.RunAs(c.as_system ? platform::machine::kSystemSid : bob_, c.as_system);
    c.plant();
    machine_.RunAs(platform::machine::kSystemSid, true);
  }

  static std::vector<Case> Cases() {
    auto write = [](std::string_view text) {
      return [text] {
        auto file = fs::OpenFile(Entry("it"), fs::kWrite | fs::kCreate);
        ASSERT_TRUE(file) << file.error().Message();
        ASSERT_TRUE(file->Write(text));
        ASSERT_TRUE(file->Close());
      };
    };
    return {
        {"SYSTEM's file", write("x"), true, true},
        {"nothing", [] {}, false, false, true},
        {"a standard user's file", write("x"), false, false, false, "is owned by S-1-5-21-"},
        {"a symbolic link to SYSTEM's file",
         [] { ASSERT_TRUE(fs::CreateSymbolicLink(Entry("it"), kSystemsFile)); }, false, false, false,
         "is a link, removed"},
        {"a junction", [] { ASSERT_TRUE(fs::CreateJunction(Entry("it"), "C:\\Windows")); }, false, false, false,
         "is a link, removed"},
        {"a folder", [] { ASSERT_TRUE(fs::Mkdir(Entry("it"))); }, false, false, false, "is not a plain file"},
    };
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  std::string bob_;
};

TEST_F(TrustedFileTest, OnlyAPlainFileOfSystemsOrAdministratorsIsTrustedAndALinkIsRemoved) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    Plant(c);
    auto folder = fs::Folder::Open(kShared);
    ASSERT_TRUE(folder) << folder.error().Message();
    auto opened = OpenTrustedFile(*folder, "it");
    EXPECT_EQ(opened.has_value(), c.trusted) << (opened ? "" : opened.error().Message());
    if (!opened) {
      EXPECT_EQ(platform::IsNotExist(opened.error()), c.missing) << opened.error().Message();
      EXPECT_EQ(opened.error().Is(kErrNotTrusted), !c.missing) << opened.error().Message();
      EXPECT_NE(opened.error().Message().find(c.why), std::string::npos) << opened.error().Message();
    }
    EXPECT_FALSE(stdfs::is_symlink(machine_.Host(Entry("it")))) << "a link is removed as a link";
    EXPECT_EQ(machine_.ReadFile(kSystemsFile), "[system]");
    std::error_code ec;
    stdfs::remove_all(machine_.Host(Entry("it")), ec);
  }
}

TEST_F(TrustedFileTest, AnAdministratorsFileIsTrusted) {
  machine_.WriteFile(Entry("it"), "x");
  ASSERT_TRUE(platform::security::TakeOwnership(machine_.Root(), Entry("it"), platform::security::kSidAdministrators));
  auto folder = fs::Folder::Open(kShared);
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_TRUE(OpenTrustedFile(*folder, "it"));
}

// By path, for a reader acting for itself alone: the same judgement, and a
// file reached through a link anywhere on the way does not count (nothing is
// removed).
TEST_F(TrustedFileTest, ByPathOnlyTheFileAtThePathItselfCounts) {
  std::vector<Case> cases = Cases();
  for (auto& c : cases) {
    if (c.why == "is a link, removed") {
      c.why = "through a link";
      c.link_left = true;
    }
  }
  cases.push_back({"a folder on the way that is a junction to SYSTEM's folder",
                   [] { ASSERT_TRUE(fs::CreateJunction(Entry("it"), "C:\\Windows")); }, false, false, false,
                   "through a link", true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(c);
    const bool junction_on_the_way = c.name.starts_with("a folder on the way");
    const std::string path = junction_on_the_way ? Entry("it\\system.ini") : Entry("it");
    auto opened = OpenTrustedFileByPath(path);
    EXPECT_EQ(opened.has_value(), c.trusted) << (opened ? "" : opened.error().Message());
    if (!opened) {
      EXPECT_EQ(platform::IsNotExist(opened.error()), c.missing) << opened.error().Message();
      EXPECT_NE(opened.error().Message().find(c.why), std::string::npos) << opened.error().Message();
    }
    EXPECT_EQ(stdfs::is_symlink(machine_.Host(Entry("it"))), c.link_left);
    std::error_code ec;
    stdfs::remove_all(machine_.Host(Entry("it")), ec);
  }
}

}  // namespace
}  // namespace fsutil
