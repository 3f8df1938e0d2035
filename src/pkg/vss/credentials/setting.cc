#include "pkg/vss/credentials/setting.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/vss/credentials/credentials.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "whitelabels/current.h"

namespace credentials {

namespace {

using localpath::LPath;
namespace fs = platform::fs;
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

// Why the record of `shown` cannot be trusted ("" when it can).
std::string Distrust(const std::string& shown, const sec::SecurityDescriptor& record, bool secret) {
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

// Why what stands at `shown` is not there to be read, when the open's error
// says so; nullopt for another failure.
std::optional<std::string> Absent(const std::string& shown, const errors::Error& error) {
  const auto code = error.Code();
  if (code == platform::kErrorFileNotFound) return fmt::format("{} is missing", shown);
  if (code == platform::fs::kErrorReparsePointEncountered) return fmt::format("{} is a link or junction", shown);
  if (code == platform::kErrorDirectory || code == platform::kErrorAccessDenied) {
    return fmt::format("{} is not what the service made", shown);
  }
  return std::nullopt;
}

// The identity in the folder `name` of `parent`, or nullopt (with the
// reason in `why`, empty for a first start) when the setting is missing or
// cannot be trusted. Each file is judged on the handle it is read through.
errors::Result<std::optional<Identity>> LoadTrusted(const fs::Folder& parent, const std::string& name,
                                                    const std::string& shown, std::string& why) {
  auto folder = parent.OpenFolder(name);
  if (!folder) {
    if (folder.error().Code() == platform::kErrorFileNotFound) return std::optional<Identity>();  // first start
    auto absent = Absent(shown, folder.error());
    if (!absent) return errors::Fail(folder.error().Wrap("check credentials"));
    why = std::move(*absent);
    return std::optional<Identity>();
  }
  auto record = folder->GetSecurity();
  if (!record) return errors::Fail(record.error().Wrap("check credentials"));
  why = Distrust(shown, *record, false);
  if (!why.empty()) return std::optional<Identity>();
  Identity identity;
  for (const auto& part : kFiles) {
    const std::string file_shown = shown + "\\" + part.name;
    auto file = folder->OpenFile(part.name, fs::kRead);
    if (!file) {
      auto absent = Absent(file_shown, file.error());
      if (!absent) return errors::Fail(file.error().Wrap("read credentials"));
      why = std::move(*absent);
      return std::optional<Identity>();
    }
    auto file_record = fs::GetSecurityInfo(*file);
    if (!file_record) return errors::Fail(file_record.error().Wrap("check credentials"));
    why = Distrust(file_shown, *file_record, part.secret);
    if (!why.empty()) return std::optional<Identity>();
    auto content = files::ReadAll(*file);
    if (!content) return errors::Fail(content.error().Wrap("read credentials"));
    identity.*part.text = std::move(*content);
  }
  return std::optional<Identity>(std::move(identity));
}

// Writes a file of the new setting in `folder`: created exclusively with its
// own record from its first moment, then written.
errors::Status WriteProtected(const fs::Folder& folder, const char* name, const std::string& text,
                              const sec::SecurityDescriptor& record) {
  auto file = folder.OpenFile(name, fs::kWrite | fs::kCreate | fs::kExclusive, fs::kAttributeNormal, &record);
  if (!file) return errors::Fail(file.error().Wrap("create credentials file"));
  if (auto s = file->Write(text); !s) return errors::Fail(s.error().Wrap("write credentials file"));
  if (auto s = file->Close(); !s) return errors::Fail(s.error().Wrap("write credentials file"));
  return {};
}

// Tries at making the folder anew: each removes what another account made at
// its name meanwhile.
constexpr int kTries = 3;

errors::Result<Identity> Create(const fs::Folder& parent, const std::string& name, const std::string& organisation,
                                const ClientSubject& client) {
  auto identity = Generate(organisation, client);
  if (!identity) return errors::Fail(identity.error().Wrap("generate credentials"));
  for (int attempt = 1;; ++attempt) {
    // Nothing that stood at the folder's name is kept or followed: a link is
    // removed as a link, a folder by handle.
    if (auto s = parent.RemoveTree(name); !s) return errors::Fail(s.error().Wrap("remove credentials folder"));
    auto folder = parent.CreateFolder(name, &kPublicRecord);
    if (!folder) {
      if (folder.error().Code() == platform::kErrorAlreadyExists && attempt < kTries) continue;
      return errors::Fail(folder.error().Wrap("create credentials folder"));
    }
    for (const auto& part : kFiles) {
      ZARVO_RETURN_IF_ERROR(
          WriteProtected(*folder, part.name, *identity.*part.text, part.secret ? kSecretRecord : kPublicRecord));
    }
    return identity;
  }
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
  const auto parent_path = folder.Dir();
  if (!parent_path) return errors::Failf("credentials: {} has no parent folder", Shown(folder));
  auto parent = sharedfolder::OpenBrandFolder(*parent_path);
  if (!parent) return errors::Fail(parent.error().Wrap("open credentials folder"));
  const std::string name = folder.Base();
  std::string why;
  ZARVO_ASSIGN_OR_RETURN(auto loaded, LoadTrusted(*parent, name, Shown(folder), why));
  if (loaded) return std::move(*loaded);
  if (!why.empty()) logger::Printf("vss credentials: {}; making new credentials", why);
  return Create(*parent, name, organisation, client);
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
