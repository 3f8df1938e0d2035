/*
 * Checks that a file access question can be answered for a token other than the caller's. The
 * fixture lays out files under protected, inheriting and unrestricted folders, plus junctions
 * leading to the protected ones. One test then runs as a standard user and puts a table of tokens,
 * rights and paths to AccessCheckForToken, comparing each answer with the one the access lists
 * imply. The other separates a failed question from a refusal: an unknown account or a missing
 * path gives an error code, not false.
 */
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"

namespace platform::security {
namespace {

class AccountCheckTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override {
    // The account is chosen first because SetNamedSecurityInfo, called by Protect, checks the
    // current token for the right to change the access list.
    machine_.RunAs(alice_, true);
    machine_.WriteFile(kAdminsOnly, "a");
    machine_.WriteFile(kBobsReadOnly, "b");
    machine_.WriteFile(kUsersInherit, "c");
    machine_.WriteFile(kUnrestricted, "d");
    Protect(kAdminsOnly, "D:P(A;;FA;;;BA)(A;;FA;;;SY)");
    Protect(kBobsReadOnly, "D:P(A;;FR;;;" + bob_ + ")(A;;FA;;;BA)");
    // Set on the folder alone: OICI passes the entries to folders and files below, so users.txt,
    // two levels down, is governed without a descriptor of its own being set here.
    Protect("C:\\Shared", "D:P(A;OICI;FR;;;BU)(A;OICI;FA;;;BA)");
    // Junctions in an unrestricted folder to protected ones.
    ASSERT_TRUE(fs::CreateJunction("C:\\Open\\secret", "C:\\Secret"));
    ASSERT_TRUE(fs::CreateJunction("C:\\Open\\shared", "C:\\Shared\\sub"));
  }

  // A failed ASSERT leaves only this helper, not SetUp; the test is still marked as failed.
  void Protect(std::string_view path, const std::string& sddl) {
    auto security = ConvertStringSecurityDescriptor(sddl);
    ASSERT_TRUE(security) << security.error().Message();
    ASSERT_TRUE(SetNamedSecurityInfo(path, kDaclSecurityInformation, *security));
  }

  static constexpr const char* kAdminsOnly = "C:\\Secret\\admins.txt";
  static constexpr const char* kBobsReadOnly = "C:\\Secret\\bob.txt";
  static constexpr const char* kUsersInherit = "C:\\Shared\\sub\\users.txt";
  static constexpr const char* kUnrestricted = "C:\\Open\\any.txt";
};

TEST_F(AccountCheckTest, TokensAreCheckedByTheirOwnGroupsNotTheCallers) {
  // The caller is a standard user: what it may do itself does not matter.
  machine_.RunAs(bob_, false);
  // The fields are account, elevation and session. The two alice tokens differ in elevation alone,
  // which decides whether Administrators can grant or only deny.
  const process::ProcessIdentity alice{alice_, false, 1};
  const process::ProcessIdentity alice_elevated{alice_, true, 1};
  const process::ProcessIdentity bob{bob_, false, 0};
  const process::ProcessIdentity system{kSidLocalSystem, true, 0};
  struct Case {
    const char* path;
    std::uint32_t desired;
    process::ProcessIdentity token;
    bool allowed;
  };
  const Case cases[] = {
      // A non-elevated administrator's Administrators is for deny only.
      {kAdminsOnly, kFileReadData, alice, false},
      {kAdminsOnly, kFileReadData, alice_elevated, true},
      {kAdminsOnly, kFileReadData, bob, false},
      {kAdminsOnly, kFileReadData | kFileWriteData, system, true},
      {kBobsReadOnly, kFileReadData, bob, true},
      {kBobsReadOnly, kFileWriteData, bob, false},
      {kBobsReadOnly, kFileReadData | kFileWriteData, bob, false},
      {kUsersInherit, kFileReadData, bob, true},  // Users, inherited from C:\Shared
      {kUsersInherit, kFileReadData, alice, true},
      {kUsersInherit, kFileWriteData, bob, false},
      {kUsersInherit, kFileWriteData, alice, false},
      {kUsersInherit, kFileWriteData, alice_elevated, true},
      {"C:\\Shared\\sub", kFileWriteData, bob, false},
      {kUnrestricted, kFileReadData | kFileWriteData, bob, true},  // no record applies
      // Through a junction the target's record applies, as Windows opens it.
      {"C:\\Open\\secret\\admins.txt", kFileReadData, bob, false},
      {"C:\\Open\\secret\\admins.txt", kFileReadData, alice_elevated, true},
      {"C:\\Open\\shared", kFileWriteData, bob, false},
      {"C:\\Open\\shared\\users.txt", kFileReadData, bob, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.desired << " " << c.token.sid << " elevated "
                                    << c.token.elevated);
    // A refusal is a successful result holding false, so the result itself is asserted before its
    // value is compared.
    auto allowed = AccessCheckForToken(c.path, c.desired, c.token);
    ASSERT_TRUE(allowed) << allowed.error().Message();
    EXPECT_EQ(*allowed, c.allowed);
  }
  // With value_or(true) an error counts as allowed and fails the expectation, so only a real
  // refusal passes.
  EXPECT_FALSE(AccessCheck(kBobsReadOnly, kFileWriteData).value_or(true)) << "the caller's own check is unchanged";
}

TEST_F(AccountCheckTest, UnknownAccountOrMissingPathFails) {
  // The path is unrestricted and exists, so the failure can only come from the account.
  auto unknown = AccessCheckForToken(kUnrestricted, kFileReadData, {"S-1-5-21-1-2-3-4242", false, 0});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Code().value_or(0), kErrorNoneMapped);
  // The folder C:\Open exists and only the file is missing, which gives kErrorFileNotFound; a
  // missing folder would give kErrorPathNotFound.
  auto missing = AccessCheckForToken("C:\\Open\\missing.txt", kFileReadData, {bob_, false, 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code().value_or(0), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform::security
