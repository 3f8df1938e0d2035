/*
 * Makes, restricts and clears away the folders a self-update runs its bootstrapper from, and
 * hashes that program again before the run. MakeFreshFolder and RemoveOldFolders share no record
 * of what was made: the form of the name alone links them, so RandomName and IsFreshFolderName
 * have to change together. Creation, deletion and the change of security go through an opened
 * Folder rather than a path looked up anew.
 */
#include "update/windows/zarvoupdate/selfupdate/staging.h"

#include <random>
#include <string_view>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "platform/folder.h"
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
// Has to equal the width in RandomName's {:016x}; otherwise RemoveOldFolders would pass over the
// folders MakeFreshFolder made.
constexpr std::size_t kHexDigits = 16;

// Accepts exactly 7 + 16 = 23 characters. Upper-case digits fail, since RandomName writes
// lower-case ones; this keeps other folders that start with "update-" from being deleted.
bool IsFreshFolderName(std::string_view name) {
  if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + kHexDigits) return false;
  return name.substr(kFolderPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string RandomName() {
  std::random_device random;
  // Without arguments the range is 0 to the largest 64-bit value, hence the zero padding: 255
  // becomes "update-00000000000000ff".
  std::uniform_int_distribution<std::uint64_t> digits;
  return fmt::format("{}{:016x}", kFolderPrefix, digits(random));
}

}  // namespace

errors::Result<LPath> MakeFreshFolder(const LPath& parent) {
  ZARVO_ASSIGN_OR_RETURN(const auto above, platform::fs::Folder::Open(parent.String()));
  for (int attempt = 1;; ++attempt) {
    const std::string name = RandomName();
    auto made = above.CreateFolder(name);
    if (made) return parent.Join(name);
    // Only a name already taken is worth another try. Any other error returns at once, and the
    // 16th collision returns its own error, which ends the otherwise endless loop.
    if (made.error().Code() != platform::kErrorAlreadyExists || attempt == kNameAttempts) {
      return errors::Fail(made.error());
    }
  }
}

void RemoveOldFolders(const LPath& parent) {
  auto above = platform::fs::Folder::Open(parent.String());
  if (!above) return;
  auto entries = above->List();
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.IsDir() || entry.IsReparsePoint() || !IsFreshFolderName(entry.name)) continue;
    // By handle: a folder swapped for a link since the listing goes as a
    // link, and nothing below it is entered through one.
    if (auto removed = above->RemoveTree(entry.name); !removed) {
      logger::Printf("Unable to remove {}: {}", parent.Join(entry.name).String(), removed.error());
    }
  }
}

errors::Status SecureFolder(const LPath& folder) {
  namespace sec = platform::security;
  const std::vector<std::string> trusted{sec::kSidAdministrators, sec::kSidLocalSystem};
  const auto limited = sec::AllowOnly(sec::kSidAdministrators, trusted, trusted, true);
  // On the folder's handle, opened through no link: a folder swapped for a
  // junction since it was made is refused, never what the junction leads to.
  ZARVO_ASSIGN_OR_RETURN(const auto opened, platform::fs::Folder::Open(folder.String()));
  return opened.SetSecurity(sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation, limited);
}

errors::Status CheckUnchanged(const LPath& program, std::string_view sha256) {
  ZARVO_ASSIGN_OR_RETURN(auto actual, verify::ShaSum(program));
  // Compared as text, so `sha256` must have the letter case and form that ShaSum returns.
  if (actual == sha256) return {};
  return errors::Fail(client::kErrWrongChecksum.WrapAs(
      fmt::format("{}: expected:{} actual:{}", client::kErrWrongChecksum.Message(), sha256, actual)));
}

}  // namespace selfupdate::staging
