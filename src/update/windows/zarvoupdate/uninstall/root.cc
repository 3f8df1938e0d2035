// The install root's deletions: the downloaded builds now, the folder that
// holds the install at the next boot.
#include <optional>

#include "base/wintext/wintext.h"
#include "pkg/path/files/files.h"
#include "pkg/path/systempath/systempath.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/uninstall/internal.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

using localpath::LPath;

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

errors::Status RemoveDownloadedData() {
  auto event = client::StatsTemplate().Duration();
  auto removed = event.CheckError(files::RemoveAll(executable::GetDataLocalPath()));
  event.CommitIfError();
  return removed;
}

}  // namespace uninstall
