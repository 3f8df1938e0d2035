// Building the list of the machine's users from the profile list and each
// user's discovery key.
#include "update/windows/zarvoupdate/reg/allusers.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/strings/quote/quote.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/profiles.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/current.h"

namespace reg {
namespace {

namespace registry = platform::registry;

// Turns the machine's profile list into user records that carry account names and folders.
// GetAllUsers hands each SID to ProcessUser, which looks up the account first because LoadPaths
// needs the name if it has to register a default. LoadPaths opens the user's discovery key; on a
// not-found error it lets AttemptServiceDiscovery write one, then opens the key again. Trouble
// with one user is confined to that user's record, whose fields stay empty.
struct Folders {
  localpath::LPath service_discovery;
  localpath::LPath appdata;
};

bool IsNotFound(const errors::Error& error) {
  auto code = error.Code();
  return code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound;
}

// Registers the default discovery folder of a user whose hive has no
// discovery key: below the user's own profile folder, whoever runs this.
errors::Status AttemptServiceDiscovery(const std::string& sid, const std::string& name,
                                       const std::string& key_path) {
  {
    // Opened only to learn whether the hive is loaded and grants full access; the handle closes
    // with this block, before SetForUser runs. A standard user stops here for another user's hive,
    // with nothing written.
    auto hive = registry::Key::OpenKey(registry::HKU, sid, registry::KEY_ALL_ACCESS);
    if (!hive) {
      logger::Printf("unable to open sd key: => {} {}", key_path, hive.error());
      return errors::Fail(hive.error());
    }
  }
  auto profile = internal::UserProfileFolder(sid);
  if (!profile) {
    logger::Printf("unable to create local path: => {} {}", key_path, profile.error());
    return errors::Fail(profile.error());
  }
  // For the profile C:\Users\alice this gives
  // C:\Users\alice\AppData\Roaming\<DataFolderName>\ServiceDiscovery. The last two parts matter to
  // LoadPaths, which goes up two levels to reach Roaming.
  std::string folder =
      profile->Join({"AppData", "Roaming", whitelabels::CurrentConfig().DataFolderName(), "ServiceDiscovery"})
          .String();
  if (auto set = servicediscovery::SetForUser(sid, name, folder); !set) {
    logger::Printf("unable to set service discovery: => {} {} {}", key_path, set.error(), folder);
    return errors::Fail(set.error());
  }
  return {};
}

errors::Result<Folders> LoadPaths(const std::string& sid, const std::string& name) {
  const std::string key_path = fmt::format("{}\\{}", sid, AppRegistryKeyName(layout::kWhereAreYouKey));
  auto key = registry::Key::OpenKey(registry::HKU, key_path, registry::KEY_READ);
  if (!key && IsNotFound(key.error())) {
    // Gives back the first open's not-found error, not the one from the registration, which is
    // already logged. ProcessUser is silent on not-found, so one failure makes one log entry.
    if (!AttemptServiceDiscovery(sid, name, key_path)) return errors::Fail(key.error());
    key = registry::Key::OpenKey(registry::HKU, key_path, registry::KEY_READ);
  }
  // Catches a first open that failed for another reason, such as denied access, which must not
  // lead to a registration, and a second open that failed.
  if (!key) return errors::Fail(key.error());

  ZARVO_ASSIGN_OR_RETURN(auto data_dir, key->GetStringValue(layout::kDataDirValue));
  ZARVO_ASSIGN_OR_RETURN(auto discovery, localpath::NewFromPublicString(data_dir));

  Folders folders{.service_discovery = discovery, .appdata = {}};
  // C:\Sync\alice\discovery gives C:\Sync. C:\discovery has no folder two levels up, so appdata
  // stays empty while the discovery folder is still returned.
  if (auto appdata = discovery.RecursiveDir(2)) {
    folders.appdata = *appdata;
  } else {
    logger::Printf("error getting appdata from service discovery: {}", quote::Quote(data_dir));
  }
  return folders;
}

users::WindowsUser ProcessUser(const std::string& sid) {
  users::WindowsUser user;
  user.sid = sid;
  if (auto account = platform::security::LookupAccountSid(sid)) {
    user.name = account->name;
    user.domain = account->domain;
  } else {
    logger::Printf("Could not lookup account for SID {}: {}", sid, account.error());
  }
  if (auto folders = LoadPaths(sid, user.name)) {
    user.service_discovery = folders->service_discovery;
    user.appdata = folders->appdata;
  } else if (!IsNotFound(folders.error())) {
    logger::Printf("Could not load paths for user {}: {}", sid, folders.error());
  }
  // The folders come from a value the user can write.
  logger::Printf("Init user {}\\{} - {} => {} ({})", user.domain, user.name, user.sid,
                 quote::Quote(user.service_discovery.String()), quote::Quote(user.appdata.String()));
  return user;
}

}  // namespace

errors::Result<std::vector<users::WindowsUser>> GetAllUsers() {
  ZARVO_ASSIGN_OR_RETURN(auto sids, internal::GetAllUserSids(false));
  logger::Printf("Found {} user SIDs", sids.size());
  std::vector<users::WindowsUser> all;
  all.reserve(sids.size());
  for (const auto& sid : sids) all.push_back(ProcessUser(sid));
  return all;
}

}  // namespace reg
