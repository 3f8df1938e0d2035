#include "pkg/vss/credentials/setting.h"

#include "pkg/path/files/files.h"
#include "pkg/vss/credentials/credentials.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "whitelabels/current.h"

namespace credentials {

namespace {

using localpath::LPath;

// Writes the key: an empty file first, then its access record, then the text,
// so the key is never readable by anyone else.
errors::Status WritePrivateKey(const LPath& path, const std::string& pem) {
  if (auto s = files::WriteFile(path, ""); !s) return errors::Fail(s.error().Wrap("create key file"));
  platform::security::FileSecurity record;
  record.read = {platform::security::kSidLocalSystem, platform::security::kSidAdministrators};
  record.write = record.read;
  if (auto s = platform::security::SetNamedSecurityInfo(path.ToFilesystemPath(),
                                                        platform::security::kDaclSecurityInformation, record);
      !s) {
    return errors::Fail(s.error().Wrap("protect key file"));
  }
  if (auto s = files::WriteFile(path, pem); !s) return errors::Fail(s.error().Wrap("write key file"));
  return {};
}

errors::Result<Identity> Create(const LPath& folder, const std::string& organisation, const ClientSubject& client) {
  auto identity = Generate(organisation, client);
  if (!identity) return errors::Fail(identity.error().Wrap("generate credentials"));
  if (auto s = files::MkdirAll(folder); !s) return errors::Fail(s.error().Wrap("create credentials folder"));
  if (auto s = WritePrivateKey(folder.Join(kPrivateKeyFileName), identity->private_key_pem); !s) {
    return errors::Fail(s.error());
  }
  if (auto s = files::WriteFile(folder.Join(kCertificateFileName), identity->certificate_pem); !s) {
    return errors::Fail(s.error().Wrap("write certificate"));
  }
  // Last: its presence marks a complete setting.
  if (auto s = files::WriteFile(folder.Join(kClientCertificateFileName), identity->client_certificate_pem); !s) {
    return errors::Fail(s.error().Wrap("write client certificate"));
  }
  return identity;
}

}  // namespace

LPath DefaultFolder() {
  const LPath data = whitelabels::currentConfig().ProgramDataPath();
  if (data.String().empty()) return data;
  return data.Join("VSSCredentials");
}

errors::Result<Identity> LoadOrCreate(const LPath& folder, const std::string& organisation,
                                      const ClientSubject& client) {
  Identity identity;
  for (const auto& [name, text] : {std::pair{kCertificateFileName, &identity.certificate_pem},
                                   {kPrivateKeyFileName, &identity.private_key_pem},
                                   {kClientCertificateFileName, &identity.client_certificate_pem}}) {
    auto content = files::ReadFile(folder.Join(name));
    if (!content) {
      if (platform::IsNotExist(content.error())) return Create(folder, organisation, client);
      return errors::Fail(content.error().Wrap("read credentials"));
    }
    *text = std::move(*content);
  }
  return identity;
}

errors::Status InstallFromSetting() {
  const LPath folder = DefaultFolder();
  if (folder.String().empty()) return errors::Failf("credentials: ProgramData folder not found");
  const auto& brand = whitelabels::currentConfig();
  auto identity = LoadOrCreate(folder, brand.LegalEntity(), ClientSubject{.organisation = brand.LegalEntity()});
  if (!identity) return errors::Fail(identity.error());
  Install(*identity);
  return {};
}

}  // namespace credentials
