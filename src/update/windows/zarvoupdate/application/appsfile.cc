// apps.txt: the users whose application is to be started again.
#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/tempfile.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/application/internal.h"
#include "whitelabels/whitelabel.h"

namespace application {
namespace {

// Moves a file that cannot be decoded out of the way, so that the next save
// starts a new list instead of failing on it forever.
void MoveAside(const localpath::LPath& path, const errors::Error& why) {
  const auto aside = path.AppendExtension("bad");
  if (auto moved = platform::fs::Rename(path.ToFilesystemPath(), aside.ToFilesystemPath()); !moved) {
    logger::Printf("Warning: could not decode {} ({}) nor move it aside: {}", path, why, moved.error());
    return;
  }
  logger::Printf("Warning: could not decode {}, moved it to {}: {}", path, aside, why);
}

}  // namespace

localpath::LPath GetAppsToStartFile(const whitelabels::Whitelabel& wl) { return wl.ProgramDataPath().Join("apps.txt"); }

errors::Result<std::vector<UIApplication>> Load(const whitelabels::Whitelabel& wl) {
  const auto path = GetAppsToStartFile(wl);
  ZARVO_ASSIGN_OR_RETURN(auto text, files::ReadFile(path));
  auto apps = DecodeApps(text);
  if (!apps) {
    MoveAside(path, apps.error());
    return std::vector<UIApplication>{};
  }
  return Deduplicate(std::move(*apps));
}

errors::Status WriteToFile(const whitelabels::Whitelabel& wl, std::vector<UIApplication> apps) {
  return files::ReplaceFile(GetAppsToStartFile(wl), EncodeApps(Deduplicate(std::move(apps))), 0666);
}

errors::Status SaveAll(const whitelabels::Whitelabel& wl, std::span<const UIApplication> new_apps) {
  auto apps = Load(wl);
  if (!apps) {
    if (!platform::IsNotExist(apps.error())) return errors::Fail(apps.error());
    apps.emplace();
  }
  apps->insert(apps->end(), new_apps.begin(), new_apps.end());
  return WriteToFile(wl, std::move(*apps));
}

errors::Status Save(const whitelabels::Whitelabel& wl, const UIApplication& app) {
  return SaveAll(wl, std::span<const UIApplication>(&app, 1));
}

}  // namespace application
