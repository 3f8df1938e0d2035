// The per-machine setting on a simulated machine.
#include "pkg/vss/credentials/setting.h"

#include <gtest/gtest.h>

#include "pkg/path/files/files.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "testing/scratch_machine.h"

namespace {

namespace security = platform::security;

class VssSetting : public ::testing::Test {
 protected:
  VssSetting() : machine_(platform::machine::CreateOptions{.users = {"alice", "bob"}, .admins = {"alice"}}) {
    machine_.RunAs(platform::machine::kSystemSid, true);
  }

  [[nodiscard]] errors::Result<credentials::Identity> Load() const {
    return credentials::LoadOrCreate(folder_, "Zarvo", {.organisation = "Zarvo"});
  }

  testing_support::ScratchMachine machine_;
  localpath::LPath folder_ = localpath::NewFromAbsolute("C:\\", {"ProgramData", "Zarvo", "VSSCredentials"});
};

TEST_F(VssSetting, FirstStartWritesAKeyOnlySystemAndAdministratorsMayRead) {
  auto made = Load();
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-key.pem"), made->private_key_pem);
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-cert.pem"), made->certificate_pem);

  const std::string key = "C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-key.pem";
  auto record = security::GetNamedSecurityInfo(key);
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  EXPECT_EQ(record->inherited_from, "");
  const std::vector<std::string> allowed = {security::kSidLocalSystem, security::kSidAdministrators};
  EXPECT_EQ(record->read, allowed);
  EXPECT_EQ(record->write, allowed);

  // A standard user may not read it; an elevated administrator may.
  struct Case {
    const char* user;
    bool elevated;
    bool readable;
  };
  for (const auto& c : {Case{"bob", false, false}, Case{"alice", false, false}, Case{"alice", true, true}}) {
    auto sid = security::LookupAccountName(c.user);
    ASSERT_TRUE(sid.has_value());
    machine_.RunAs(*sid, c.elevated);
    auto access = security::AccessCheck(key, security::kFileReadData);
    ASSERT_TRUE(access.has_value()) << access.error().Message();
    EXPECT_EQ(*access, c.readable) << c.user << " elevated " << c.elevated;
  }
}

TEST_F(VssSetting, LaterStartsReadTheSameIdentityAndAnIncompleteSettingIsMadeAnew) {
  auto first = Load();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto again = Load();
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->private_key_pem, first->private_key_pem);
  EXPECT_EQ(again->certificate_pem, first->certificate_pem);
  EXPECT_EQ(again->client_certificate_pem, first->client_certificate_pem);

  ASSERT_TRUE(files::Remove(folder_.Join(credentials::kClientCertificateFileName)).has_value());
  auto remade = Load();
  ASSERT_TRUE(remade.has_value()) << remade.error().Message();
  EXPECT_NE(remade->private_key_pem, first->private_key_pem);
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-client-cert.pem"),
            remade->client_certificate_pem);
}

}  // namespace
