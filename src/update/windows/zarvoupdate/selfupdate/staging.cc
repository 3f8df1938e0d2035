#include "update/windows/zarvoupdate/selfupdate/staging.h"

#include <random>
#include <string_view>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace selfupdate::staging {
namespace {

using localpath::LPath;

constexpr int kNameAttempts = 16;
constexpr std::string_view kFolderPrefix = "update-";
constexpr std::size_t kHexDigits = 16;

bool IsFreshFolderName(std::string_view name) {
  if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + kHexDigits) return false;
  return name.substr(kFolderPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string RandomName() {
  std::random_device random;
  std::uniform_int_distribution<std::uint64_t> digits;
  return fmt::format("{}{:016x}", kFolderPrefix, digits(random));
}

}  // namespace

errors::Result<LPath> MakeFreshFolder(const LPath& parent) {
  for (int attempt = 1;; ++attempt) {
    const LPath folder = parent.Join(RandomName());
    auto made = platform::fs::Mkdir(folder.ToFilesystemPath());
    if (made) return folder;
    if (made.error().Code() != platform::kErrorAlreadyExists || attempt == kNameAttempts) {
      return errors::Fail(made.error());
    }
  }
}

void RemoveOldFolders(const LPath& parent) {
  auto entries = files::ReadDir(parent);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.IsDir() || !IsFreshFolderName(entry.name)) continue;
    const LPath old = parent.Join(entry.name);
    if (auto removed = files::RemoveAll(old); !removed) {
      logger::Printf("Unable to remove {}: {}", old.String(), removed.error());
    }
  }
}

errors::Status SecureFolder(const LPath& folder) {
  namespace sec = platform::security;
  const std::vector<std::string> trusted{sec::kSidAdministrators, sec::kSidLocalSystem};
  const auto limited = sec::AllowOnly(sec::kSidAdministrators, trusted, trusted, true);
  return sec::SetNamedSecurityInfo(folder.String(),
                                   sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation, limited);
}

errors::Status CheckUnchanged(const LPath& program, std::string_view sha256) {
  ZARVO_ASSIGN_OR_RETURN(auto actual, verify::ShaSum(program));
  if (actual == sha256) return {};
  return errors::Fail(client::kErrWrongChecksum.WrapAs(
      fmt::format("{}: expected:{} actual:{}", client::kErrWrongChecksum.Message(), sha256, actual)));
}

}  // namespace selfupdate::staging
