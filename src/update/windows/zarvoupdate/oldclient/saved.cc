// Keeping the other users' settings and data of the older client across its
// uninstaller run, and putting their settings back afterwards.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/file/fsutil/trusted.h"
#include "pkg/logger/logger.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/store.h"
#include "update/windows/zarvoupdate/reg/tree.h"
#include "whitelabels/whitelabel.h"

namespace oldclient::internal {

namespace fs = platform::fs;
namespace registry = platform::registry;
namespace sec = platform::security;
using localpath::LPath;

namespace {

errors::Status SaveRegistryTree(const std::string& key, const fs::Folder& users, const std::string& name,
                                const sec::SecurityDescriptor& record) {
  ZARVO_ASSIGN_OR_RETURN(auto tree, reg::ExportRegistryTree(registry::HKU, key));
  const std::string text = tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return CreateProtectedFile(users, name, record, text);
}

// Gives every folder and file below the open `folder` (at `path`) `record`'s
// access lists, by handle, what is in a folder before the folder itself, so
// that no folder is the user's to change while it is still walked; links are
// left alone and never entered. Stops at the first failure.
errors::Status ProtectBelow(const fs::Folder& folder, const std::string& path, const sec::SecurityDescriptor& record) {
  ZARVO_ASSIGN_OR_RETURN(auto entries, folder.List());
  testhold::Reached(testhold::kListed, path);
  for (const fs::FileInfo& entry : entries) {
    const std::string entry_path = path + "\\" + entry.name;
    auto skip_link = [&] { logger::Printf("skipping link {}", entry_path); };
    if (entry.IsReparsePoint()) {
      skip_link();
      continue;
    }
    if (entry.IsDir()) {
      auto sub = folder.OpenFolder(entry.name);
      if (!sub && sub.error().Code() == fs::kErrorReparsePointEncountered) {
        skip_link();
        continue;
      }
      if (!sub) return errors::Fail(sub.error());
      ZARVO_RETURN_IF_ERROR(ProtectBelow(*sub, entry_path, record));
      ZARVO_RETURN_IF_ERROR(sub->SetSecurity(sec::kDaclSecurityInformation, record));
      continue;
    }
    auto file = folder.OpenFile(entry.name, fs::kRead);
    if (!file && file.error().Code() == fs::kErrorReparsePointEncountered) {
      skip_link();
      continue;
    }
    if (!file) return errors::Fail(file.error());
    ZARVO_RETURN_IF_ERROR(fs::SetSecurityInfo(*file, sec::kDaclSecurityInformation, record));
  }
  return {};
}

// The user's data folder of the older client, open: below Roaming, else
// below Local; nullopt when neither is a folder reached through no link.
std::optional<OpenedFolder> DataFolder(const LPath& profile, const std::string& folder_name) {
  for (const char* below : {"Roaming", "Local"}) {
    const LPath candidate = profile.Join({"AppData", below, folder_name});
    auto opened = fs::Folder::Open(candidate.String());
    if (opened) return OpenedFolder{candidate, std::move(*opened)};
    if (opened.error().Code() == fs::kErrorReparsePointEncountered) logger::Printf("skipping link {}", opened.error());
  }
  return std::nullopt;
}

void SaveUser(const OpenedFolder& users, const std::string& folder_name, const std::string& registry_name,
              const users::WindowsUser& user, const std::string& name) {
  auto profile = user.GetUserProfilePath();
  if (!profile) {
    logger::Printf("no profile path for user {} => {}", name, profile.error());
    return;
  }
  const auto record = ProtectedRecord(user.sid);
  const LPath regdata = users.path.Join(name + ".regdata");
  const std::string key = user.sid + "\\" + registry_name;
  if (auto saved = SaveRegistryTree(key, users.folder, name + ".regdata", record); saved) {
    logger::Printf("saved registry data for user {} => {}", name, regdata);
  } else {
    logger::Printf("could not save registry data for user {} => {} {} path: {}", name, user.sid, saved.error(), key);
  }

  const auto source = DataFolder(*profile, folder_name);
  if (!source) return;
  const LPath copy_path = users.path.Join(name);
  // Administrators' and SYSTEM's alone until the copy and its records are
  // complete: nothing in it is the user's to change while it is made.
  auto copy = CreateProtectedFolder(users.folder, name, ProtectedRecord(""));
  if (!copy) {
    logger::Printf("could not create directory {} => {}", copy_path, copy.error());
    return;
  }
  if (auto copied = fsutil::CopyFolder(source->folder, *copy); !copied) {
    logger::Printf("Could not copy appdata for user {} => {}", name, copied.error());
    return;
  }
  logger::Printf("saved an appdata copy for user {} to {}", name, copy_path);
  auto protected_copy = ProtectBelow(*copy, copy_path.String(), record);
  // The user is let in last, whether or not every entry below took its
  // record: what did not inherits the same from here.
  if (auto opened = copy->SetSecurity(sec::kDaclSecurityInformation, record); protected_copy && !opened) {
    protected_copy = opened;
  }
  if (!protected_copy) {
    logger::Printf("could not ensure file permissions for saved app data folder => {}", protected_copy.error());
  }
  (void)CreateProtectedFile(users.folder, name + ".autostart", record, "");
}

// Writes back the registry tree of the open .regdata `file` (at `path`),
// which OpenTrustedFile gave, when it also carries an access record of its
// own, as the save step gives every file it writes.
errors::Status RestoreTrusted(fs::File& file, const std::string& key, const LPath& path) {
  ZARVO_ASSIGN_OR_RETURN(auto record, fs::GetSecurityInfo(file));
  if (!record.HasOwnAccessList()) {
    return errors::Failf("{} is not owned by Administrators or SYSTEM: not restored", path);
  }
  // The file read is the one judged, whatever stands at its name by now.
  testhold::Reached(testhold::kRestoring, path.String());
  return reg::RestoreRegistryTreeFrom(registry::HKU, key, file);
}

}  // namespace

errors::Status SaveAppDataForAllUsers(const whitelabels::WhitelabelOldDesktopData& old,
                                      const whitelabels::Whitelabel& brand,
                                      const std::vector<users::WindowsUser>& users, std::string_view leave_out_sid) {
  const std::string folder_name = TrimSpace(old.OldAppDataFolderName());
  const std::string registry_name = TrimSpace(old.OldAppRegistryFolderName());
  if (folder_name.empty()) return errors::Failf("old app data folder is empty");
  if (registry_name.empty()) return errors::Failf("old app registry folder is empty");
  auto folder = PrepareUsersFolder(brand);
  if (!folder) {
    logger::Printf("could not create directory {} => {}", UsersFolder(brand).value_or(LPath()), folder.error());
  }
  for (const auto& user : users) {
    if (user.sid == leave_out_sid || IsBlank(user.name)) continue;
    auto name = UsableName(user);
    if (!name) continue;
    // The folder is tried again for each user while it could not be made;
    // nothing is written for anyone into a folder that could not be made safe.
    if (!folder) folder = PrepareUsersFolder(brand);
    if (!folder) {
      logger::Printf("could not save registry data for user {} => {} {} path: {}", *name, user.sid, folder.error(),
                     user.sid + "\\" + registry_name);
      continue;
    }
    SaveUser(*folder, folder_name, registry_name, user, *name);
  }
  return {};
}

errors::Status RestoreRegistryData(const whitelabels::WhitelabelOldDesktopData& old,
                                   const whitelabels::Whitelabel& brand,
                                   const std::vector<users::WindowsUser>& users) {
  const std::string registry_name = TrimSpace(old.OldAppRegistryFolderName());
  if (registry_name.empty()) return errors::Failf("old app registry folder is empty");
  auto folder = ExistingUsersFolder(brand);
  if (!folder) {
    if (!platform::IsNotExist(folder.error())) logger::Printf("could not restore registry data => {}", folder.error());
    return {};
  }
  for (const auto& user : users) {
    if (IsBlank(user.name)) continue;
    auto name = UsableName(user);
    if (!name) continue;
    const std::string file_name = *name + ".regdata";
    const LPath regdata = folder->path.Join(file_name);
    auto file = fsutil::OpenTrustedFile(folder->folder, file_name);
    if (!file && platform::IsNotExist(file.error())) continue;
    const std::string key = user.sid + "\\" + registry_name;
    auto restored = file ? RestoreTrusted(*file, key, regdata) : errors::Fail(file.error());
    if (!restored) {
      logger::Printf("could not restore registry data for user {} => {} {} path: {}", *name, user.sid,
                     restored.error(), regdata);
    }
    if (file) (void)file->Close();
    // A link found there was removed already.
    if (auto removed = folder->folder.Remove(file_name); !removed && !platform::IsNotExist(removed.error())) {
      logger::Printf("could not delete {} => {}", regdata, removed.error());
    }
  }
  return {};
}

}  // namespace oldclient::internal
