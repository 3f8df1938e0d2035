// The install root's deletions: taken away from users first, the downloaded
// builds removed, then everything else but what is still in use, which the
// boot removes.
#include <algorithm>
#include <optional>

#include "base/wintext/wintext.h"
#include "pkg/file/fsutil/foldertree.h"
#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/systempath/systempath.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/uninstall/internal.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

using localpath::LPath;
namespace fs = platform::fs;

// The known folders of the calling account that can be read; those that
// cannot are left out.
std::vector<LPath> knownSystemFolders() {
  using platform::KnownFolderId;
  std::vector<LPath> folders;
  for (KnownFolderId id : {KnownFolderId::ProgramFiles, KnownFolderId::Windows, KnownFolderId::ProgramData,
                           KnownFolderId::Profile, KnownFolderId::RoamingAppData, KnownFolderId::LocalAppData,
                           KnownFolderId::Desktop}) {
    if (auto folder = systempath::KnownFolder(id)) folders.push_back(*folder);
  }
  return folders;
}

// Whether `path` is `folder` or lies below it (both Windows paths).
bool AtOrBelow(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || !wintext::EqualFold(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '\\';
}

// The running program's own image: Windows keeps it while it runs, so it
// stays for the boot (and a second uninstallation can still start).
fsutil::KeepEntry KeepOwnImage() {
  auto own = platform::process::GetModuleFileName();
  if (!own) return {};
  return [image = *own](std::string_view path) { return wintext::EqualFold(path, image); };
}

errors::Status removeDownloadedData() {
  const LPath root = executable::GetRootpath();
  auto folder = fs::Folder::Open(root.String());
  if (!folder) return errors::Fail(folder.error());
  const std::vector<fsutil::LeftBehind> left = fsutil::RemoveTreeGoingOn(*folder, "Data");
  // The first entry is one whose own deletion failed; the folders after it
  // stayed because of it.
  if (!left.empty()) return errors::Fail(left.front().why);
  return {};
}

}  // namespace

LPath uninstallRootFor(const LPath& root, std::string_view brand_folder, const std::vector<LPath>& system_folders) {
  if (root.Base() != "Update") return root;
  const std::optional<LPath> parent = root.Dir();
  // A parent without a parent of its own is a drive or share root.
  if (!parent || !parent->Dir()) return root;
  if (!wintext::EqualFold(parent->Base(), brand_folder)) return root;
  for (const LPath& system : system_folders) {
    if (parent->CaseInsensitiveEqual(system)) return root;
  }
  return *parent;
}

LPath getUninstallRoot() {
  return uninstallRootFor(executable::GetRootpath(), whitelabels::CurrentConfig().DataFolderName(),
                          knownSystemFolders());
}

TakenRoot takeUninstallRoot() {
  TakenRoot root{getUninstallRoot(), {}, {}};
  root.taken = fsutil::CheckNoUserCanReplace(root.path);
  if (!root.taken) return root;
  auto folder = fs::Folder::Open(root.path.String());
  if (!folder) {
    root.taken = errors::Fail(folder.error());
    logger::Printf("Unable to take {} away from users => {}", root.path, folder.error());
    return root;
  }
  auto missed = fsutil::RestrictToAdministrators(*folder);
  if (!missed) {
    root.taken = errors::Fail(missed.error());
    logger::Printf("Unable to take {} away from users => {}", root.path, missed.error());
    return root;
  }
  for (const fsutil::LeftBehind& entry : *missed) {
    if (!entry.folder) continue;  // a file in use: its folder is closed to users all the same
    logger::Printf("Unable to take {} away from users => {}", entry.path, entry.why);
    root.open_to_users.push_back(entry.path);
  }
  return root;
}

errors::Status RemoveDownloadedData() {
  auto event = client::StatsTemplate().Duration();
  auto removed = event.CheckError(removeDownloadedData());
  event.CommitIfError();
  return removed;
}

errors::Status removeUninstallRoot(const TakenRoot& root) {
  auto folder = fs::Folder::Open(root.path.String());
  if (!folder) return errors::Fail(folder.error());
  const std::vector<fsutil::LeftBehind> left = fsutil::RemoveContentsGoingOn(*folder, KeepOwnImage());
  // What a user may still change is deleted now or never: the boot would
  // follow whatever link stood there by then.
  if (!root.taken) return root.taken;
  for (const fsutil::LeftBehind& entry : left) {
    if (std::ranges::any_of(root.open_to_users, [&](const std::string& open) { return AtOrBelow(entry.path, open); })) {
      continue;
    }
    ZARVO_RETURN_IF_ERROR(fsutil::RemoveFileOnNextReboot(localpath::NewFromAbsolute(entry.path)));
  }
  return fsutil::RemoveFileOnNextReboot(root.path);
}

}  // namespace uninstall
