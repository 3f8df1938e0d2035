// The users folder below the brand's ProgramData folder, where the migration
// keeps what it saved for each user, and the checks on the users' names and
// folders before they become paths.
#include <string>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/path/pathtext/component.h"
#include "pkg/strings/quote/quote.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/store.h"
#include "whitelabels/whitelabel.h"

namespace oldclient::internal {

namespace fs = platform::fs;
namespace sec = platform::security;
using localpath::LPath;

// An empty `user_sid`, as PrepareUsersFolder passes, leaves just Administrators and SYSTEM in the
// list; a SID becomes a third entry. The same list goes in twice, for reading and for writing, so
// the two rights cannot drift apart.
sec::SecurityDescriptor ProtectedRecord(std::string_view user_sid) {
  std::vector<std::string> allowed{sec::kSidAdministrators, sec::kSidLocalSystem};
  if (!user_sid.empty()) allowed.emplace_back(user_sid);
  return sec::AllowOnly(sec::kSidAdministrators, allowed, allowed, true);
}

namespace {
// Owner and access list are set together: on Windows an owner may rewrite the access list, so a
// new list under an old owner could be undone by that owner.
constexpr std::uint32_t kOwnerAndAccess = sec::kOwnerSecurityInformation | sec::kDaclSecurityInformation;
// Must stay the same name as the one UsersFolder joins, because PrepareUsersFolder opens this name
// but returns the path built there.
constexpr std::string_view kUsers = "users";
}  // namespace

errors::Status CreateProtectedFile(const fs::Folder& folder, std::string_view name,
                                   const sec::SecurityDescriptor& record, std::string_view content) {
  // Whatever stands at the name goes first; a link is removed itself.
  ZARVO_RETURN_IF_ERROR(folder.RemoveTree(name));
  // Exclusive creation fails if something appears at the name after RemoveTree, so `content`
  // cannot land in a file that somebody else made and still holds open.
  ZARVO_ASSIGN_OR_RETURN(auto file, folder.OpenFile(name, fs::kReadWrite | fs::kCreate | fs::kExclusive,
                                                     fs::kAttributeNormal, &record));
  // Comes before the write: if the record cannot be set, no byte of `content` reaches the file.
  // Empty content leaves an empty file and counts as success.
  auto written = fs::SetSecurityInfo(file, kOwnerAndAccess, record);
  if (written && !content.empty()) written = file.Write(content);
  // The file is closed whatever happened before. A close error counts only when the earlier steps
  // succeeded, so the caller gets the first error.
  if (auto closed = file.Close(); written && !closed) written = closed;
  // Done after the close, and its own result is dropped so that it does not hide the error that
  // led here.
  if (!written) (void)folder.Remove(name);
  return written;
}

errors::Result<fs::Folder> CreateProtectedFolder(const fs::Folder& folder, std::string_view name,
                                                 const sec::SecurityDescriptor& record) {
  ZARVO_RETURN_IF_ERROR(folder.RemoveTree(name));
  ZARVO_ASSIGN_OR_RETURN(auto made, folder.CreateFolder(name, &record));
  // Applied through the handle just created, so the name is not looked up a second time.
  ZARVO_RETURN_IF_ERROR(made.SetSecurity(kOwnerAndAccess, record));
  return made;
}

// Only works out the path and touches no disk. PrepareUsersFolder and ExistingUsersFolder both
// start from it, so they agree on the place.
errors::Result<LPath> UsersFolder(const whitelabels::Whitelabel& brand) {
  const LPath data = brand.ProgramDataPath();
  if (data.IsEmpty()) return errors::Failf("the ProgramData folder is unknown");
  return data.Join("users");
}

namespace {
// ASCII white space only; a non-breaking space, for example, counts as text.
constexpr std::string_view kSpace = " \t\r\n\v\f";
}  // namespace

// Empty text is blank too, since the search finds nothing in it.
bool IsBlank(std::string_view text) { return text.find_first_not_of(kSpace) == std::string_view::npos; }

std::string TrimSpace(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2 and
  // "ab" is left. The return above covers all-blank text, where both searches would give npos.
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// Gives the name unchanged or nothing at all; it does not repair a name, as a changed one could
// coincide with another user's.
std::optional<std::string> UsableName(const users::WindowsUser& user) {
  auto why = pathtext::WhyNotOneComponent(user.name);
  if (!why) return user.name;
  logger::Printf("skipping user {}: account name {} cannot name a file ({})", user.sid, quote::Quote(user.name), *why);
  return std::nullopt;
}

errors::Result<OpenedFolder> PrepareUsersFolder(const whitelabels::Whitelabel& brand) {
  ZARVO_ASSIGN_OR_RETURN(auto users, UsersFolder(brand));
  // The brand's folder is made, or taken back from whoever made it, by
  // handle and through no link; the users folder is opened, replaced or made
  // relative to it, and given its record by handle.
  ZARVO_ASSIGN_OR_RETURN(auto above, sharedfolder::OpenBrandFolder(users.MustDir()));
  const auto record = ProtectedRecord("");
  auto opened = above.OpenFolder(kUsers);
  if (!opened) {
    const auto code = opened.error().Code();
    // A link or a non-folder at the name is removed and replaced. A missing folder goes straight
    // to creation, and any other error ends the call with nothing deleted.
    if (code == fs::kErrorReparsePointEncountered || code == platform::kErrorDirectory) {
      logger::Printf("removing {} to make the users folder", users);
      ZARVO_RETURN_IF_ERROR(above.RemoveTree(kUsers));
    } else if (!platform::IsNotExist(opened.error())) {
      return errors::Fail(opened.error());
    }
    opened = above.CreateFolder(kUsers, &record);
    if (!opened) return errors::Fail(opened.error());
  }
  // Also reached for a folder that was already there: its content stays, but it gets the same
  // owner and access list as a new one.
  ZARVO_RETURN_IF_ERROR(opened->SetSecurity(kOwnerAndAccess, record));
  return OpenedFolder{users, std::move(*opened)};
}

// Opens what is there without creating it or changing its record; a folder that cannot be opened
// is returned as an error.
errors::Result<OpenedFolder> ExistingUsersFolder(const whitelabels::Whitelabel& brand) {
  ZARVO_ASSIGN_OR_RETURN(auto users, UsersFolder(brand));
  ZARVO_ASSIGN_OR_RETURN(auto folder, fs::Folder::Open(users.String()));
  return OpenedFolder{users, std::move(folder)};
}

}  // namespace oldclient::internal
