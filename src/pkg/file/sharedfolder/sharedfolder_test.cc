#include "pkg/file/sharedfolder/sharedfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "pkg/path/localpath/localpath.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace sharedfolder {
namespace {

namespace fs = platform::fs;
namespace security = platform::security;
namespace stdfs = std::filesystem;

constexpr const char* kBrand = "C:\\ProgramData\\Brand";
constexpr const char* kDocuments = "C:\\Users\\alice\\Documents";

enum class Who { kSystem, kAliceElevated, kBob };

class Machine;

struct Case {
  std::string name;
  Who who;
  // What stands at the brand folder's name before, made as the user it says.
  std::function<void(const Machine&)> before = {};
  std::string path = kBrand;
  std::optional<std::uint32_t> code = {};  // the open's failure, when it fails
  std::string owner = {};                  // the folder's owner afterwards ("bob": bob's SID)
  bool standard_record = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Machine {
 public:
  Machine() {
    auto info = platform::machine::Load(m_.Root());
    if (!info) throw std::runtime_error(info.error().Message());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    mallory_ = info->FindAccountByName("mallory")->sid;
    m_.WriteFile(std::string(kDocuments) + "\\secret.txt", "alice's\n");
  }
  void As(const std::string& sid, const std::function<void()>& step) const {
    m_.RunAs(sid, false);
    step();
  }
  void Become(Who who) const {
    switch (who) {
      case Who::kSystem: m_.RunAs(platform::machine::kSystemSid, true); break;
      case Who::kAliceElevated: m_.RunAs(alice_, true); break;
      case Who::kBob: m_.RunAs(bob_, false); break;
    }
  }
  [[nodiscard]] const testing_support::ScratchMachine& Scratch() const { return m_; }
  std::string alice_, bob_, mallory_;

 private:
  testing_support::ScratchMachine m_{{.users = {"alice", "bob", "mallory"}, .admins = {"alice"}}};
};

class BrandFolder : public ::testing::TestWithParam<Case> {};

TEST_P(BrandFolder, IsOpenedByHandleAndTakenBackByPrivilegedRuns) {
  const Case& c = GetParam();
  const Machine m;
  const std::string documents_record = security::ConvertSecurityDescriptorToString(
      security::GetNamedSecurityInfo(kDocuments).value_or(security::SecurityDescriptor{}));
  if (c.before) c.before(m);
  m.Become(c.who);

  auto opened = OpenBrandFolder(localpath::NewFromAbsolute(c.path));

  if (c.code) {
    ASSERT_FALSE(opened) << "opened " << c.path;
    EXPECT_EQ(opened.error().Code(), *c.code) << opened.error().Message();
  } else {
    ASSERT_TRUE(opened) << opened.error().Message();
    auto info = opened->Stat();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->IsDir());
    auto sd = opened->GetSecurity();
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->owner, c.owner == "bob" ? m.bob_ : c.owner);
    EXPECT_EQ(HasRecord(*sd, StandardRecord()), c.standard_record) << security::ConvertSecurityDescriptorToString(*sd);
    std::error_code ec;
    EXPECT_FALSE(stdfs::is_symlink(m.Scratch().Host(c.path), ec));
  }
  // A junction at the name is never followed: what it led to is unchanged.
  EXPECT_EQ(security::ConvertSecurityDescriptorToString(
                security::GetNamedSecurityInfo(kDocuments).value_or(security::SecurityDescriptor{})),
            documents_record);
  EXPECT_EQ(m.Scratch().ReadFile(std::string(kDocuments) + "\\secret.txt"), "alice's\n");
}

// bob makes the folder and a file in it, as his runs do.
void BobMakesIt(const Machine& m) {
  m.As(m.bob_, [] {
    ASSERT_TRUE(fs::MkdirAll(kBrand));
    auto f = fs::OpenFile(std::string(kBrand) + "\\apps.txt", fs::kWrite | fs::kCreate);
    ASSERT_TRUE(f);
  });
}

// mallory makes the folder for herself alone, with a file in it.
void MalloryLocksItUp(const Machine& m) {
  m.As(m.mallory_, [&m] {
    ASSERT_TRUE(fs::MkdirAll(kBrand));
    ASSERT_TRUE(fs::OpenFile(std::string(kBrand) + "\\selfupdate.txt", fs::kWrite | fs::kCreate));
    auto record = security::ConvertStringSecurityDescriptor("D:P(A;OICI;FA;;;" + m.mallory_ + ")");
    ASSERT_TRUE(record);
    ASSERT_TRUE(security::SetNamedSecurityInfo(
        kBrand, security::kDaclSecurityInformation | security::kProtectedDaclSecurityInformation, *record));
  });
}

void MalloryJunction(const Machine& m) {
  m.As(m.mallory_, [] { ASSERT_TRUE(fs::CreateJunction(kBrand, kDocuments)); });
}

INSTANTIATE_TEST_SUITE_P(
    SharedFolder, BrandFolder,
    ::testing::Values(
        Case{.name = "MissingMadeBySystemForAdministrators",
             .who = Who::kSystem,
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "MissingMadeByAnElevatedAdministrator",
             .who = Who::kAliceElevated,
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "MissingMadeByAStandardUserAsToday", .who = Who::kBob, .owner = "bob"},
        Case{.name = "MissingParentsMadeToo",
             .who = Who::kSystem,
             .path = "C:\\ProgramData\\Deep\\Brand",
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "UsersFolderTakenBackBySystem",
             .who = Who::kSystem,
             .before = BobMakesIt,
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "UsersFolderLeftToHim", .who = Who::kBob, .before = BobMakesIt, .owner = "bob"},
        Case{.name = "FolderThatKeepsAdministratorsOutTakenBySystem",
             .who = Who::kSystem,
             .before = MalloryLocksItUp,
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "FolderThatKeepsAdministratorsOutTakenByAnElevatedAdministrator",
             .who = Who::kAliceElevated,
             .before = MalloryLocksItUp,
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "FolderThatKeepsOthersOutRefusedToAStandardUser",
             .who = Who::kBob,
             .before = MalloryLocksItUp,
             .code = platform::kErrorAccessDenied},
        Case{.name = "JunctionRemovedBySystemAndTheFolderMade",
             .who = Who::kSystem,
             .before = MalloryJunction,
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "JunctionRefusedToAStandardUser",
             .who = Who::kBob,
             .before = MalloryJunction,
             .code = fs::kErrorReparsePointEncountered},
        Case{.name = "FileMovedAsideBySystemAndTheFolderMade",
             .who = Who::kSystem,
             .before =
                 [](const Machine& m) {
                   m.As(m.mallory_, [] { ASSERT_TRUE(fs::OpenFile(kBrand, fs::kWrite | fs::kCreate)); });
                 },
             .owner = security::kSidAdministrators,
             .standard_record = true},
        Case{.name = "JunctionOnTheWayRefused",
             .who = Who::kSystem,
             .before =
                 [](const Machine& m) {
                   m.As(m.mallory_, [] { ASSERT_TRUE(fs::CreateJunction("C:\\Data", kDocuments)); });
                 },
             .path = "C:\\Data\\Brand",
             .code = fs::kErrorReparsePointEncountered}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// What bob made in his folder stays his when SYSTEM takes the folder back;
// what SYSTEM did not judge keeps its owner and its access.
TEST(BrandFolderTakenBack, EntriesKeepTheirOwners) {
  const Machine m;
  BobMakesIt(m);
  m.Become(Who::kSystem);
  ASSERT_TRUE(OpenBrandFolder(localpath::NewFromAbsolute(kBrand)));

  auto apps = security::GetNamedSecurityInfo(std::string(kBrand) + "\\apps.txt");
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->owner, m.bob_);
  auto bob_writes = security::AccessCheckForToken(std::string(kBrand) + "\\apps.txt", security::kFileWriteData,
                                                  {m.bob_, false, 1});
  ASSERT_TRUE(bob_writes);
  EXPECT_TRUE(*bob_writes);
  m.As(m.bob_, [] {
    EXPECT_FALSE(security::SetNamedSecurityInfo(kBrand, security::kDaclSecurityInformation,
                                                security::AllowOnly("", {}, {security::kSidUsers}, true)))
        << "bob still holds the folder";
  });
}

// Taken from a record that kept SYSTEM out, the folder's entries stay
// mallory's: nothing she left there becomes SYSTEM's or Administrators'.
TEST(BrandFolderTakenBack, EntriesOfAFolderThatKeptSystemOutStayTheirMakers) {
  const Machine m;
  MalloryLocksItUp(m);
  m.Become(Who::kSystem);
  auto folder = OpenBrandFolder(localpath::NewFromAbsolute(kBrand));
  ASSERT_TRUE(folder) << folder.error().Message();

  auto file = folder->OpenFile("selfupdate.txt", fs::kRead);
  ASSERT_TRUE(file) << file.error().Message();
  auto owned = OwnedByOneOf(*file, {security::kSidLocalSystem, security::kSidAdministrators});
  ASSERT_TRUE(owned);
  EXPECT_FALSE(*owned) << "mallory's file counts as SYSTEM's or Administrators'";
}

TEST(MoveAside, FreesTheNameAndKeepsTheEntry) {
  const Machine m;
  m.Become(Who::kSystem);
  m.Scratch().WriteFile(std::string(kBrand) + "\\x.log", "kept\n");
  auto folder = fs::Folder::Open(kBrand);
  ASSERT_TRUE(folder);
  auto first = MoveAside(*folder, "x.log");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->starts_with("x.log.untrusted-")) << *first;
  EXPECT_EQ(m.Scratch().ReadFile(std::string(kBrand) + "\\" + *first), "kept\n");
  m.Scratch().WriteFile(std::string(kBrand) + "\\x.log", "again\n");
  auto second = MoveAside(*folder, "x.log");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second) << "a taken name is not reused";
  auto missing = MoveAside(*folder, "x.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), platform::kErrorFileNotFound);
}

TEST(TrustedOwners, ARunOfAStandardUserTrustsItsOwnAccountToo) {
  const Machine m;
  m.Become(Who::kSystem);
  EXPECT_EQ(TrustedOwners().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{security::kSidLocalSystem, security::kSidAdministrators}));
  m.Become(Who::kAliceElevated);
  EXPECT_EQ(TrustedOwners().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{security::kSidLocalSystem, security::kSidAdministrators}));
  m.Become(Who::kBob);
  EXPECT_EQ(TrustedOwners().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{security::kSidLocalSystem, security::kSidAdministrators, m.bob_}));
  EXPECT_FALSE(Elevated().value_or(true));
}

}  // namespace
}  // namespace sharedfolder
