#include "pkg/vss/credentials/setting.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/vss/credentials/credentials.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "whitelabels/current.h"

namespace credentials {

namespace {

using localpath::LPath;
namespace sec = platform::security;

// The accounts that may write the setting: those the service runs as, and
// those that could replace the service itself.
bool IsTrustee(const std::string& sid) { return sid == sec::kSidLocalSystem || sid == sec::kSidAdministrators; }

const sec::SecurityDescriptor kPublicRecord =
    sec::AllowOnly(sec::kSidLocalSystem, {sec::kSidLocalSystem, sec::kSidAdministrators, sec::kSidUsers},
                   {sec::kSidLocalSystem, sec::kSidAdministrators}, true);
const sec::SecurityDescriptor kSecretRecord = sec::AllowOnly(
    sec::kSidLocalSystem, {sec::kSidLocalSystem, sec::kSidAdministrators}, {sec::kSidLocalSystem, sec::kSidAdministrators},
    false);

// Rights that change a file or what it says, and rights that read it.
constexpr std::uint32_t kWriteRights = sec::kFileWriteData | sec::kFileAppendData | sec::kWriteDac | sec::kWriteOwner;
constexpr std::uint32_t kReadRights = sec::kFileReadData;

// The files in the order they are written; the client certificate last: its
// presence marks a complete setting.
struct Part {
  const char* name;
  std::string Identity::*text;
  bool secret;
};
constexpr Part kFiles[] = {{kPrivateKeyFileName, &Identity::private_key_pem, true},
                           {kCertificateFileName, &Identity::certificate_pem, false},
                           {kClientCertificateFileName, &Identity::client_certificate_pem, false}};

std::string Shown(const LPath& path) {
  std::string text = path.String();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Why `path` cannot be trusted to hold what the service wrote there ("" when
// it can). Fails with the file or security layer's error; a missing path is
// a reason, not an error.
errors::Result<std::string> Distrust(const LPath& path, bool secret) {
  const std::string shown = Shown(path);
  auto info = platform::fs::Lstat(path.ToFilesystemPath());
  if (!info) {
    if (platform::IsNotExist(info.error())) return fmt::format("{} is missing", shown);
    return errors::Fail(info.error());
  }
  if (info->IsReparsePoint()) return fmt::format("{} is a link or junction", shown);
  ZARVO_ASSIGN_OR_RETURN(auto record, sec::GetNamedSecurityInfo(path.ToFilesystemPath()));
  if (!IsTrustee(record.owner)) {
    return fmt::format("{} is owned by {}", shown, record.owner.empty() ? "no one" : record.owner);
  }
  for (const auto& sid : sec::AllowedSids(record, kWriteRights)) {
    if (!IsTrustee(sid)) return fmt::format("{} may be written by {}", shown, sid);
  }
  for (const auto& sid : secret ? sec::AllowedSids(record, kReadRights) : std::vector<std::string>{}) {
    if (!IsTrustee(sid)) return fmt::format("{} may be read by {}", shown, sid);
  }
  return std::string();
}

// Whether the setting in `folder` can be trusted; the reason why not goes to
// `why`.
errors::Result<bool> Trusted(const LPath& folder, std::string& why) {
  auto distrust = Distrust(folder, false);
  for (const auto& part : kFiles) {
    if (!distrust || !distrust->empty()) break;
    distrust = Distrust(folder.Join(part.name), part.secret);
  }
  if (!distrust) return errors::Fail(distrust.error().Wrap("check credentials"));
  why = std::move(*distrust);
  return why.empty();
}

// The identity in `folder`, or nullopt (with the reason in `why`) when the
// setting is missing or cannot be trusted.
errors::Result<std::optional<Identity>> LoadTrusted(const LPath& folder, std::string& why) {
  auto folder_info = platform::fs::Lstat(folder.ToFilesystemPath());
  if (!folder_info && platform::IsNotExist(folder_info.error())) return std::optional<Identity>();  // first start
  auto trusted = Trusted(folder, why);
  if (!trusted) return errors::Fail(trusted.error());
  if (!*trusted) return std::optional<Identity>();
  Identity identity;
  for (const auto& part : kFiles) {
    auto content = files::ReadFile(folder.Join(part.name));
    if (!content) return errors::Fail(content.error().Wrap("read credentials"));
    identity.*part.text = std::move(*content);
  }
  // Once more: a folder swapped while it was read is not used.
  trusted = Trusted(folder, why);
  if (!trusted) return errors::Fail(trusted.error());
  if (!*trusted) return std::optional<Identity>();
  return std::optional<Identity>(std::move(identity));
}

// Writes a file of the new setting: created empty, given its own record,
// then written, so that its text is never open to anyone else.
errors::Status WriteProtected(const LPath& path, const std::string& text, const sec::SecurityDescriptor& record) {
  if (auto s = files::WriteFile(path, ""); !s) return errors::Fail(s.error().Wrap("create credentials file"));
  if (auto s = sec::SetNamedSecurityInfo(path.ToFilesystemPath(),
                                         sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation, record);
      !s) {
    return errors::Fail(s.error().Wrap("protect credentials file"));
  }
  if (auto s = files::WriteFile(path, text); !s) return errors::Fail(s.error().Wrap("write credentials file"));
  return {};
}

errors::Result<Identity> Create(const LPath& folder, const std::string& organisation, const ClientSubject& client) {
  auto identity = Generate(organisation, client);
  if (!identity) return errors::Fail(identity.error().Wrap("generate credentials"));
  // Nothing that stood at the folder's path is kept or followed.
  if (auto s = files::RemoveAll(folder); !s) return errors::Fail(s.error().Wrap("remove credentials folder"));
  if (auto parent = folder.Dir()) {
    if (auto s = files::MkdirAll(*parent); !s) return errors::Fail(s.error().Wrap("create credentials folder"));
  }
  if (auto s = sec::CreateDirectory(folder.ToFilesystemPath(), kPublicRecord); !s) {
    return errors::Fail(s.error().Wrap("create credentials folder"));
  }
  for (const auto& part : kFiles) {
    if (auto s = WriteProtected(folder.Join(part.name), *identity.*part.text,
                                part.secret ? kSecretRecord : kPublicRecord);
        !s) {
      return errors::Fail(s.error());
    }
  }
  return identity;
}

}  // namespace

ClientSubject ClientSubjectOf(const std::string& organisation) {
  return ClientSubject{.organisation = organisation,
                       .street = kClientStreet,
                       .locality = kClientLocality,
                       .postal_code = kClientPostalCode,
                       .country = kClientCountry};
}

LPath DefaultFolder() {
  const LPath data = whitelabels::CurrentConfig().ProgramDataPath();
  if (data.String().empty()) return data;
  return data.Join("VSSCredentials");
}

errors::Result<Identity> LoadOrCreate(const LPath& folder, const std::string& organisation,
                                      const ClientSubject& client) {
  std::string why;
  ZARVO_ASSIGN_OR_RETURN(auto loaded, LoadTrusted(folder, why));
  if (loaded) return std::move(*loaded);
  if (!why.empty()) logger::Printf("vss credentials: {}; making new credentials", why);
  return Create(folder, organisation, client);
}

errors::Status InstallFromSetting() {
  const LPath folder = DefaultFolder();
  if (folder.String().empty()) return errors::Failf("credentials: ProgramData folder not found");
  const auto& brand = whitelabels::CurrentConfig();
  ZARVO_ASSIGN_OR_RETURN(auto identity,
                         LoadOrCreate(folder, brand.LegalEntity(), ClientSubjectOf(brand.LegalEntity())));
  Install(identity);
  return {};
}

}  // namespace credentials
