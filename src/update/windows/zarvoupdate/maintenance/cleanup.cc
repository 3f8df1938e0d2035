// The clean-up steps: old notifications, older builds, the older client's
// shell folder.
#include <optional>

#include "pkg/logger/logger.h"
#include "platform/folder.h"
#include "pkg/winnotificationdb/winnotificationdb.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"
#include "update/windows/zarvoupdate/shellfolder/shellfolder.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace maintenance {
using tavrilon::core::Version;

void TryPurgeOldNotifications() {
  if (auto purged = winnotificationdb::PurgeOld(); !purged) {
    logger::Printf("could not purge invalid notificationcenter entries {}", purged.error());
  }
}

void TryCleanOldVersions(const Environment& env, const Version& newest) {
  auto versions = verify::GetAllDownloadedVersions(env.data, true);
  if (!versions) logger::Printf("unable to remove previous version {}", versions.error());
  // When the applications refused an update, Current still runs this build
  // and its repair needs it.
  std::optional<Version> in_current;
  if (auto current = verify::LoadBuildReprIn(env.data, "Current")) in_current = current->version;
  std::optional<platform::fs::Folder> data;
  for (const Version& version : versions.value_or(std::vector<Version>{})) {
    if (!newest.NewerThan(version) || version == in_current) continue;
    // Users can write Data: everything is deleted by handle relative to Data,
    // opened once through no link; a build folder that became a link since
    // it was listed goes as a link, and no link below it is entered.
    if (!data) {
      auto opened = platform::fs::Folder::Open(env.data.String());
      if (!opened) {
        logger::Printf("unable to remove previous version {}", opened.error());
        return;
      }
      data = std::move(*opened);
    }
    const std::string name = version.String();
    if (auto removed = data->RemoveTree(name); !removed) {
      logger::Printf("unable to remove previous version {}", removed.error());
    }
    if (auto removed = data->Remove(name + ".json"); !removed) {
      logger::Printf("unable to remove previous manifiest {}", removed.error());
    }
  }
}

errors::Status RemoveOldShellFolder(const whitelabels::Whitelabel& brand) {
  const auto old = brand.OldAppConfig();
  if (!old) return {};
  if (auto removed = shellfolder::RemoveShellFolder(old->OldAppShellFolderGUID()); !removed) {
    return errors::Fail(removed.error().Wrap("RemoveOldShellFolder: failed to remove old shell folder"));
  }
  return {};
}

}  // namespace maintenance
