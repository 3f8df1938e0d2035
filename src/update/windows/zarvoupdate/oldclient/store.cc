// The users folder below the brand's ProgramData folder, where the migration
// keeps what it saved for each user, and the checks on the users' names and
// folders before they become paths.
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/path/pathtext/component.h"
#include "pkg/strings/quote/quote.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/store.h"
#include "whitelabels/whitelabel.h"

namespace oldclient::internal {

namespace fs = platform::fs;
namespace sec = platform::security;
using localpath::LPath;

sec::SecurityDescriptor ProtectedRecord(std::string_view user_sid) {
  std::vector<std::string> allowed{sec::kSidAdministrators, sec::kSidLocalSystem};
  if (!user_sid.empty()) allowed.emplace_back(user_sid);
  return sec::AllowOnly(sec::kSidAdministrators, allowed, allowed, true);
}

errors::Status SetRecord(const LPath& path, const sec::SecurityDescriptor& record) {
  return sec::SetNamedSecurityInfo(path.ToFilesystemPath(),
                                   sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation, record);
}

errors::Status CreateProtectedFile(const LPath& path, const sec::SecurityDescriptor& record, std::string_view content) {
  // Whatever stands at the path goes first; a link is removed itself.
  ZARVO_RETURN_IF_ERROR(files::RemoveAll(path));
  ZARVO_ASSIGN_OR_RETURN(auto file, fs::OpenFile(path.ToFilesystemPath(), fs::kReadWrite | fs::kCreate | fs::kExclusive));
  auto written = SetRecord(path, record);
  if (written && !content.empty()) written = file.Write(content);
  if (auto closed = file.Close(); written && !closed) written = closed;
  if (!written) (void)files::Remove(path);
  return written;
}

errors::Status CreateProtectedFolder(const LPath& path, const sec::SecurityDescriptor& record) {
  ZARVO_RETURN_IF_ERROR(files::RemoveAll(path));
  return sec::CreateDirectory(path.ToFilesystemPath(), record);
}

errors::Result<bool> IsTrustedFile(const LPath& path) {
  ZARVO_ASSIGN_OR_RETURN(auto info, fs::Lstat(path.ToFilesystemPath()));
  if (files::IsLinkEntry(info) || info.IsDir()) return false;
  ZARVO_ASSIGN_OR_RETURN(auto record, sec::GetNamedSecurityInfo(path.ToFilesystemPath()));
  const bool own = record.HasOwnAccessList();
  return own && (record.owner == sec::kSidAdministrators || record.owner == sec::kSidLocalSystem);
}

errors::Result<LPath> UsersFolder(const whitelabels::Whitelabel& brand) {
  const LPath data = brand.ProgramDataPath();
  if (data.IsEmpty()) return errors::Failf("the ProgramData folder is unknown");
  return data.Join("users");
}

namespace {
constexpr std::string_view kSpace = " \t\r\n\v\f";
}  // namespace

bool IsBlank(std::string_view text) { return text.find_first_not_of(kSpace) == std::string_view::npos; }

std::string TrimSpace(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::optional<std::string> UsableName(const users::WindowsUser& user) {
  auto why = pathtext::WhyNotOneComponent(user.name);
  if (!why) return user.name;
  logger::Printf("skipping user {}: account name {} cannot name a file ({})", user.sid, quote::Quote(user.name), *why);
  return std::nullopt;
}

errors::Result<LPath> PrepareUsersFolder(const whitelabels::Whitelabel& brand) {
  ZARVO_ASSIGN_OR_RETURN(auto users, UsersFolder(brand));
  const LPath data = users.MustDir();
  if (auto above = data.Dir()) ZARVO_RETURN_IF_ERROR(files::RefuseLinkedFolders(*above, users));
  ZARVO_RETURN_IF_ERROR(files::MkdirAll(data));
  const auto record = ProtectedRecord("");
  if (auto info = fs::Lstat(users.ToFilesystemPath())) {
    if (info->IsDir()) {
      ZARVO_RETURN_IF_ERROR(SetRecord(users, record));
      return users;
    }
    logger::Printf("removing {} to make the users folder", users);
  }
  ZARVO_RETURN_IF_ERROR(CreateProtectedFolder(users, record));
  return users;
}

errors::Result<LPath> ExistingUsersFolder(const whitelabels::Whitelabel& brand) {
  ZARVO_ASSIGN_OR_RETURN(auto users, UsersFolder(brand));
  if (auto above = users.MustDir().Dir()) ZARVO_RETURN_IF_ERROR(files::RefuseLinkedFolders(*above, users));
  ZARVO_ASSIGN_OR_RETURN(auto info, fs::Lstat(users.ToFilesystemPath()));
  if (files::IsLinkEntry(info)) return errors::Failf("{} is a link", users);
  return users;
}

bool IsRealFolderBelow(const LPath& profile, const LPath& path) {
  if (auto refused = files::RefuseLinkedFolders(profile, path); !refused) {
    logger::Printf("skipping link {}", refused.error());
    return false;
  }
  auto info = fs::Lstat(path.ToFilesystemPath());
  if (!info) return false;
  if (files::IsLinkEntry(*info)) {
    logger::Printf("skipping link {}", path);
    return false;
  }
  return info->IsDir();
}

}  // namespace oldclient::internal
