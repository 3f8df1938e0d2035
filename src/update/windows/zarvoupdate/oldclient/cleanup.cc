// What the older client leaves for a user once it is gone: its settings key,
// its data folders, the copy and marker the migration kept, and its Run
// values.
#include <string>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/testhold/testhold.h"
#include "pkg/path/files/files.h"
#include "pkg/path/pathtext/unicodetext.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "pkg/settingsimport/patcholdclient/patcholdclient.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/whitelabel.h"

namespace oldclient::internal {

namespace fs = platform::fs;
namespace registry = platform::registry;
using localpath::LPath;

namespace {

// Deletes the user's data folders of the older client below the profile,
// each relative to its AppData folder opened through no link; false when the
// profile folder is unknown.
bool CleanupDataFolders(const std::string& folder_name, const users::WindowsUser& user) {
  auto profile = user.GetUserProfilePath();
  if (!profile) {
    logger::Printf("cleanup: could not get user profile directory {}", profile.error());
    return false;
  }
  for (const char* below : {"Roaming", "Local"}) {
    const LPath data = profile->Join({"AppData", below, folder_name});
    auto above = fs::Folder::Open(profile->Join({"AppData", below}).String());
    if (!above) {
      if (!platform::IsNotExist(above.error())) logger::Printf("cleanup: skipping {} => {}", data, above.error());
      continue;
    }
    auto entry = above->StatEntry(folder_name);
    if (!entry || !(entry->IsDir() || entry->IsReparsePoint())) continue;
    // Whatever stands at the name by now goes, in the folder opened above: a
    // link is removed itself, and nothing below is entered through a link.
    testhold::Reached(testhold::kRemoving, data.String());
    if (auto removed = above->RemoveTree(folder_name); removed) {
      logger::Printf("cleanup: {} ok", data);
    } else {
      logger::Printf("cleanup: {} failed => {}", data, removed.error());
    }
  }
  return true;
}

// A standard user's own run, which may not list the users folder: deletes
// the user's copy and marker by path, with no rights but the user's own (a
// link met on the way gives it nothing it could not do itself).
void CleanupOwnSavedByPath(const LPath& saved, const LPath& marker) {
  if (fsutil::PathExists(saved)) {
    logger::Printf("deleting saved application data {}", saved);
    if (auto removed = files::RemoveAll(saved); removed) {
      logger::Printf("cleanup: {} ok", saved);
    } else {
      logger::Printf("cleanup: {} => {}", saved, removed.error());
    }
  }
  if (auto removed = files::Remove(marker); !removed) logger::Printf("cleanup: {} => {}", marker, removed.error());
}

void CleanupSaved(const whitelabels::Whitelabel& brand, const users::WindowsUser& user) {
  if (IsBlank(user.name)) return;
  auto name = UsableName(user);
  if (!name) return;
  const std::string marker_name = *name + ".autostart";
  auto folder = ExistingUsersFolder(brand);
  if (!folder) {
    if (platform::IsPermission(folder.error()) && !sharedfolder::Elevated().value_or(true)) {
      if (auto users = UsersFolder(brand)) CleanupOwnSavedByPath(users->Join(*name), users->Join(marker_name));
    } else if (!platform::IsNotExist(folder.error())) {
      logger::Printf("cleanup: saved data of {} left => {}", user.name, folder.error());
    }
    return;
  }
  const LPath saved = folder->path.Join(*name);
  if (folder->folder.StatEntry(*name)) {
    logger::Printf("deleting saved application data {}", saved);
    testhold::Reached(testhold::kRemoving, saved.String());
    if (auto removed = folder->folder.RemoveTree(*name); removed) {
      logger::Printf("cleanup: {} ok", saved);
    } else {
      logger::Printf("cleanup: {} => {}", saved, removed.error());
    }
  }
  if (auto removed = folder->folder.Remove(marker_name); !removed) {
    logger::Printf("cleanup: {} => {}", folder->path.Join(marker_name), removed.error());
  }
}

}  // namespace

void CleanupOldAppDataAndRegistryFor(const whitelabels::Whitelabel& brand,
                                     const whitelabels::WhitelabelOldDesktopData& old,
                                     const users::WindowsUser& user) {
  logger::Printf("cleaning up appdata and registry for user {}", user.name);
  const std::string folder_name = old.OldAppDataFolderName();
  if (!IsBlank(folder_name)) {
    const std::string key = "Software\\" + folder_name;
    if (auto deleted = reg::RecursiveDeleteRegistryKey(registry::HKCU, key); deleted) {
      logger::Printf("cleanup: {} ok", key);
    } else {
      logger::Printf("cleanup: {} => {}", key, deleted.error());
    }
    if (!CleanupDataFolders(folder_name, user)) return;
  }
  CleanupSaved(brand, user);
  CleanupOldRunEntry(brand, registry::HKCU, reg::layout::kRunKey);
  if (!user.sid.empty()) {
    CleanupOldRunEntry(brand, registry::HKU, user.sid + "\\" + std::string(reg::layout::kRunKey));
  }
}

void CleanupOldRunEntry(const whitelabels::Whitelabel& brand, registry::Parent root, std::string_view key_path) {
  auto exe = patcholdclient::GetOldClientExePath(brand);
  if (!exe || exe->IsEmpty()) return;
  const std::string needle = pathtext::ToLower(exe->String());
  auto key = registry::Key::OpenKey(root, key_path, registry::KEY_ALL_ACCESS);
  if (!key) return;
  auto names = key->ReadValueNames();
  if (!names) return;
  for (const auto& name : *names) {
    auto value = key->GetStringValue(name);
    if (!value || pathtext::ToLower(*value).find(needle) == std::string::npos) continue;
    if (auto deleted = key->DeleteValue(name); deleted) {
      logger::Printf("cleanup: removed Run entry {} => {}", quote::Quote(name), quote::Quote(*value));
    } else {
      logger::Printf("cleanup: unable to delete Run entry {} => {}", quote::Quote(name), deleted.error());
    }
  }
}

}  // namespace oldclient::internal
