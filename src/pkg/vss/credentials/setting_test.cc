// The per-machine setting on a simulated machine.
#include "pkg/vss/credentials/setting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/security.h"
#include "pkg/vss/credentials/credentials.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace {

namespace security = platform::security;

// Each test gets a simulated machine of its own with a standard user and an administrator, and
// starts as elevated SYSTEM. A test that switches accounts must switch back before it loads the
// setting as the service would.
class VssSetting : public ::testing::Test {
 protected:
  VssSetting() : machine_(platform::machine::CreateOptions{.users = {"alice", "bob"}, .admins = {"alice"}}) {
    machine_.RunAs(platform::machine::kSystemSid, true);
  }

  // Hands back the whole Result, so each test asserts success itself and can print the error's
  // message.
  [[nodiscard]] errors::Result<credentials::Identity> Load() const {
    return credentials::LoadOrCreate(folder_, "Zarvo", {.organisation = "Zarvo"});
  }

  testing_support::ScratchMachine machine_;
  localpath::LPath folder_ = localpath::NewFromAbsolute("C:\\", {"ProgramData", "Zarvo", "VSSCredentials"});
};

// Compares the returned texts with the files, then judges the key file twice: by the entries of
// its record and by access checks under three tokens.
TEST_F(VssSetting, FirstStartWritesAKeyOnlySystemAndAdministratorsMayRead) {
  auto made = Load();
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-key.pem"), made->private_key_pem);
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-cert.pem"), made->certificate_pem);

  const std::string key = "C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-key.pem";
  auto record = security::GetNamedSecurityInfo(key);
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  // Without protection the key file would also take the entries handed down from its folder, and
  // those let Users read.
  EXPECT_TRUE(record->dacl_protected);
  const std::vector<std::string> allowed = {security::kSidLocalSystem, security::kSidAdministrators};
  // Whole lists are compared, so an extra account fails the test as surely as a missing one, and
  // SYSTEM must come before Administrators.
  EXPECT_EQ(security::AllowedSids(*record, security::kFileReadData), allowed);
  EXPECT_EQ(security::AllowedSids(*record, security::kFileWriteData), allowed);

  // A standard user may not read it; an elevated administrator may.
  struct Case {
    const char* user;
    bool elevated;
    bool readable;
  };
  // The administrator appears twice because membership alone is not enough: without elevation the
  // Administrators group counts for deny only, so the entry that allows it grants nothing.
  for (const auto& c : {Case{"bob", false, false}, Case{"alice", false, false}, Case{"alice", true, true}}) {
    auto sid = security::LookupAccountName(c.user);
    ASSERT_TRUE(sid.has_value());
    // AccessCheck is given no token, so the account set here is the one it judges.
    machine_.RunAs(*sid, c.elevated);
    auto access = security::AccessCheck(key, security::kFileReadData);
    // A value means only that the check could be made; the answer itself is the bool inside it.
    ASSERT_TRUE(access.has_value()) << access.error().Message();
    EXPECT_EQ(*access, c.readable) << c.user << " elevated " << c.elevated;
  }
}

// An equal key is the sign that the files were read, a different key the sign that a new identity
// was made.
TEST_F(VssSetting, LaterStartsReadTheSameIdentityAndAnIncompleteSettingIsMadeAnew) {
  auto first = Load();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto again = Load();
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->private_key_pem, first->private_key_pem);
  EXPECT_EQ(again->certificate_pem, first->certificate_pem);
  EXPECT_EQ(again->client_certificate_pem, first->client_certificate_pem);

  // The certificate and the key stay in place, so the setting lacks just one of its three files.
  ASSERT_TRUE(files::Remove(folder_.Join(credentials::kClientCertificateFileName)).has_value());
  auto remade = Load();
  ASSERT_TRUE(remade.has_value()) << remade.error().Message();
  // The old key was still on disk, so a different one shows that the whole set was remade and not
  // only the missing file.
  EXPECT_NE(remade->private_key_pem, first->private_key_pem);
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-client-cert.pem"),
            remade->client_certificate_pem);
}

// Runs start-up as a whole, from the default folder and the brand's configuration to the installed
// texts, and parses the client certificate from what Files returns.
TEST_F(VssSetting, ServiceStartIssuesTheClientCertificateToTheBrandsOrganisationAtItsPostalAddress) {
  ASSERT_TRUE(credentials::InstallFromSetting().has_value());
  const std::string pem = credentials::Files().at(credentials::kClientCertFile);
  // The BIO reads pem's memory without copying it, so pem must outlive it; being declared first,
  // pem is destroyed after it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_NE(cert, nullptr);
  char subject[512];
  // The subject name belongs to the certificate and is not freed here. The text is cut to fit the
  // buffer, terminator included.
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  // The parts are printed in the order in which the certificate holds them, so this fixes their
  // order, country first and organisation last, as well as their values.
  EXPECT_EQ(std::string(subject), "/C=NO/postalCode=0150/L=Oslo/street=Gate 1/O=" +
                                      whitelabels::CurrentConfig().LegalEntity());
}

// bob made the brand's folder a junction to a folder holding a setting
// before the service's first start: nothing behind the junction is read,
// removed or written; the service's setting is made in a brand's folder of
// its own.
TEST_F(VssSetting, BrandFolderThatIsAJunctionIsNotFollowed) {
  constexpr const char* kTarget = "C:\\Windows\\Target";
  // The marker lies in a folder with the setting's own name, which is the one LoadOrCreate would
  // clear and refill if it went through the junction.
  machine_.WriteFile(std::string(kTarget) + "\\VSSCredentials\\keep.txt", "keep");
  machine_.RunAs(*security::LookupAccountName("bob"), false);
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\ProgramData\\Zarvo", kTarget));
  // The junction had to be made as the standard user, but the load must run as the service does,
  // or the brand's folder would not be taken back.
  machine_.RunAs(platform::machine::kSystemSid, true);

  auto loaded = Load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();

  EXPECT_EQ(machine_.ReadFile(std::string(kTarget) + "\\VSSCredentials\\keep.txt"), "keep");
  EXPECT_FALSE(platform::fs::Lstat(std::string(kTarget) + "\\VSSCredentials\\vss-key.pem"))
      << "a key written through the junction";
  // Lstat describes the entry itself and not what a link leads to, so this looks at what now
  // stands at the brand's name.
  auto brand = platform::fs::Lstat("C:\\ProgramData\\Zarvo");
  ASSERT_TRUE(brand.has_value());
  EXPECT_TRUE(brand->IsDir());
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\Zarvo\\VSSCredentials\\vss-key.pem"), loaded->private_key_pem);
}

// Settings that someone other than SYSTEM or an administrator could have
// written: planted before the service first starts, or opened up later. Each
// is replaced by a new identity, and the reason is logged.
TEST_F(VssSetting, SettingAnyoneElseCouldHaveWrittenIsReplacedAndTheReasonLogged) {
  // SIDs are looked up once because RunAs takes them and because the logged reason names the owner
  // by SID, not by account name.
  const std::string bob = *security::LookupAccountName("bob");
  const std::string alice = *security::LookupAccountName("alice");
  // A complete identity with a matching key, so that it is refused for who could have written it
  // and not for its content.
  auto planted = credentials::Generate("Not Zarvo", {.organisation = "Not Zarvo"});
  ASSERT_TRUE(planted.has_value());
  const std::vector<std::string> users = {security::kSidUsers};
  // bob's own key pair in a folder he made, under the record he chose.
  auto plant = [&](const localpath::LPath& folder, const security::SecurityDescriptor* record) {
    machine_.RunAs(bob, false);
    ASSERT_TRUE(files::MkdirAll(folder).has_value());
    for (const auto& [name, text] : {std::pair{credentials::kCertificateFileName, planted->certificate_pem},
                                     {credentials::kPrivateKeyFileName, planted->private_key_pem},
                                     {credentials::kClientCertificateFileName, planted->client_certificate_pem}}) {
      ASSERT_TRUE(files::WriteFile(folder.Join(name), text).has_value());
      // With no record given, the file keeps the access it inherits from the folder.
      if (record == nullptr) continue;
      ASSERT_TRUE(security::SetNamedSecurityInfo(folder.Join(name).ToFilesystemPath(),
                                                 security::kOwnerSecurityInformation |
                                                     security::kDaclSecurityInformation,
                                                 *record));
    }
    if (record != nullptr) {
      ASSERT_TRUE(security::SetNamedSecurityInfo(
          folder.ToFilesystemPath(), security::kOwnerSecurityInformation | security::kDaclSecurityInformation,
          *record));
    }
  };
  // Going by the calls in this test, the owner comes first, then who may read, then who may write.
  const auto bobs = security::AllowOnly(bob, users, users, true);
  // The service's own setting, then a list widened by an administrator.
  auto widen = [&](const localpath::LPath& folder, const char* file, security::SecurityDescriptor record) {
    machine_.RunAs(platform::machine::kSystemSid, true);
    ASSERT_TRUE(credentials::LoadOrCreate(folder, "Zarvo", {}).has_value());
    machine_.RunAs(alice, true);
    // Only the access list is set. The owner stays as the service made it and the record's empty
    // owner is not applied, so the ownership rule still passes and the reason must come from the
    // list.
    ASSERT_TRUE(security::SetNamedSecurityInfo(folder.Join(file).ToFilesystemPath(),
                                               security::kDaclSecurityInformation, record));
  };
  const localpath::LPath base = localpath::NewFromAbsolute("C:\\", {"ProgramData", "Zarvo"});
  const std::string shown = "C:\\ProgramData\\Zarvo\\";
  struct Case {
    const char* name;
    std::function<void(const localpath::LPath&)> arrange;
    std::string reason;  // after the folder's path
  };
  // In the first two cases the files are the user's as well, but the expected reason follows the
  // folder's path directly: the folder is judged first and its owner settles it.
  const Case cases[] = {
      {"a user's folder and files, writable by Users", [&](const auto& f) { plant(f, &bobs); },
       " is owned by " + bob},
      {"a folder and files as they inherit", [&](const auto& f) { plant(f, nullptr); }, " is owned by " + bob},
      {"a junction to a user's folder",
       [&](const auto& f) {
         // plant leaves the machine running as the standard user, so the junction is made by that
         // user too. Behind it stands a full setting that a followed link would find.
         plant(base.Join("bobs"), &bobs);
         ASSERT_TRUE(platform::fs::CreateJunction(f.ToFilesystemPath(), base.Join("bobs").ToFilesystemPath()));
       },
       " is a link or junction"},
      {"a certificate made writable by Users",
       [&](const auto& f) {
         // Administrators keep their write access, so Users is the entry that the reason has to
         // name.
         widen(f, credentials::kCertificateFileName,
               security::AllowOnly("", users, {security::kSidAdministrators, security::kSidUsers}, false));
       },
       "\\vss-cert.pem may be written by " + std::string(security::kSidUsers)},
      {"a key made readable by Users",
       [&](const auto& f) {
         // The write list passes here; Users may read the certificates, and only the key's
         // stricter read rule refuses this file.
         widen(f, credentials::kPrivateKeyFileName,
               security::AllowOnly("", users, {security::kSidAdministrators}, false));
       },
       "\\vss-key.pem may be read by " + std::string(security::kSidUsers)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases work in VSSCredentials1 to VSSCredentials5, so none finds what an earlier one left
    // behind.
    const std::string name = "VSSCredentials" + std::to_string(++n);
    const localpath::LPath folder = base.Join(name);
    c.arrange(folder);
    // A failed ASSERT inside the lambdas returns only from the lambda, so the loop has to look for
    // it here.
    if (HasFatalFailure()) return;
    // Read before the load, which removes whatever stands at the folder's name.
    auto before = machine_.ReadFile(shown + name + "\\vss-key.pem");

    machine_.RunAs(platform::machine::kSystemSid, true);
    // Capturing begins after arrange, so lines logged by the load inside widen cannot satisfy the
    // check below.
    logger::Capture log;
    auto loaded = credentials::LoadOrCreate(folder, "Zarvo", {.organisation = "Zarvo"});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_NE(loaded->private_key_pem, before) << "the key found is not used";
    EXPECT_EQ(machine_.ReadFile(shown + name + "\\vss-key.pem"), loaded->private_key_pem);
    // In the fourth case the line must hold the path ending in VSSCredentials4, then
    // "\vss-cert.pem may be written by" and the SID of Users.
    EXPECT_TRUE(log.Contains("vss credentials: " + shown + name + c.reason + "; making new credentials"))
        << ::testing::PrintToString(log.Lines());

    // The new setting is the service's alone, and a later start keeps it.
    EXPECT_FALSE(platform::fs::Lstat(folder.ToFilesystemPath())->IsReparsePoint());
    auto record = security::GetNamedSecurityInfo(folder.ToFilesystemPath());
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->dacl_protected);
    EXPECT_EQ(record->owner, security::kSidLocalSystem);
    EXPECT_EQ(security::AllowedSids(*record, security::kFileWriteData), (std::vector<std::string>{security::kSidLocalSystem, security::kSidAdministrators}));
    // The empty subject makes no difference, since organisation and subject are used only when a
    // new identity is made.
    auto again = credentials::LoadOrCreate(folder, "Zarvo", {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->private_key_pem, loaded->private_key_pem);
  }
  EXPECT_EQ(machine_.ReadFile(shown + "bobs\\vss-key.pem"), planted->private_key_pem)
      << "nothing behind the junction is touched";
}

}  // namespace
