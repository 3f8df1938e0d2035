// Keeping the other users' settings and data of the older client across its
// uninstaller run, and putting their settings back afterwards.
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/store.h"
#include "update/windows/zarvoupdate/reg/tree.h"
#include "whitelabels/whitelabel.h"

namespace oldclient::internal {

namespace registry = platform::registry;
namespace sec = platform::security;
using localpath::LPath;

namespace {

errors::Status SaveRegistryTree(const std::string& key, const LPath& file, const sec::SecurityDescriptor& record) {
  ZARVO_ASSIGN_OR_RETURN(auto tree, reg::ExportRegistryTree(registry::HKU, key));
  const std::string text = tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return CreateProtectedFile(file, record, text);
}

// Gives every folder and file of the copy `record`'s access lists; links are
// left alone. Stops at the first failure.
errors::Status ProtectTree(const LPath& copy, const sec::SecurityDescriptor& record) {
  return files::Walk(copy, [&](const LPath& path, const platform::fs::FileInfo& info,
                               const errors::Error* error) -> errors::Status {
    if (error != nullptr) return errors::Fail(*error);
    if (files::IsLinkEntry(info)) {
      logger::Printf("skipping link {}", path);
      return {};
    }
    return sec::SetNamedSecurityInfo(path.ToFilesystemPath(), sec::kDaclSecurityInformation, record);
  });
}

// The user's data folder of the older client: below Roaming, else below
// Local; empty when neither is a folder reached without a link.
LPath DataFolder(const LPath& profile, const std::string& folder_name) {
  for (const char* below : {"Roaming", "Local"}) {
    const LPath candidate = profile.Join({"AppData", below, folder_name});
    if (IsRealFolderBelow(profile, candidate)) return candidate;
  }
  return {};
}

void SaveUser(const LPath& users, const std::string& folder_name, const std::string& registry_name,
              const users::WindowsUser& user, const std::string& name) {
  auto profile = user.GetUserProfilePath();
  if (!profile) {
    logger::Printf("no profile path for user {} => {}", name, profile.error());
    return;
  }
  const auto record = ProtectedRecord(user.sid);
  const LPath regdata = users.Join(name + ".regdata");
  const std::string key = user.sid + "\\" + registry_name;
  if (auto saved = SaveRegistryTree(key, regdata, record); saved) {
    logger::Printf("saved registry data for user {} => {}", name, regdata);
  } else {
    logger::Printf("could not save registry data for user {} => {} {} path: {}", name, user.sid, saved.error(), key);
  }

  const LPath source = DataFolder(*profile, folder_name);
  if (source.IsEmpty()) return;
  const LPath copy = users.Join(name);
  if (auto made = CreateProtectedFolder(copy, record); !made) {
    logger::Printf("could not create directory {} => {}", copy, made.error());
    return;
  }
  if (auto copied = fsutil::CopyDirectory(source, copy); !copied) {
    logger::Printf("Could not copy appdata for user {} => {}", name, copied.error());
    return;
  }
  logger::Printf("saved an appdata copy for user {} to {}", name, copy);
  if (auto protected_copy = ProtectTree(copy, record); !protected_copy) {
    logger::Printf("could not ensure file permissions for saved app data folder => {}", protected_copy.error());
  }
  (void)CreateProtectedFile(users.Join(name + ".autostart"), record, "");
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
    const LPath regdata = folder->Join(*name + ".regdata");
    if (!platform::fs::Lstat(regdata.ToFilesystemPath())) continue;
    const std::string key = user.sid + "\\" + registry_name;
    auto trusted = IsTrustedFile(regdata);
    errors::Status restored;
    if (!trusted) {
      restored = errors::Fail(trusted.error());
    } else if (!*trusted) {
      restored = errors::Failf("{} is not owned by Administrators or SYSTEM: not restored", regdata);
    } else {
      restored = reg::RestoreRegistryTree(registry::HKU, key, regdata);
    }
    if (!restored) {
      logger::Printf("could not restore registry data for user {} => {} {} path: {}", *name, user.sid,
                     restored.error(), regdata);
    }
    if (auto removed = files::Remove(regdata); !removed) logger::Printf("could not delete {} => {}", regdata, removed.error());
  }
  return {};
}

}  // namespace oldclient::internal
