// The user a run acts for when -usr names another account than the run's own.
#include <string>
#include <utility>

#include "pkg/file/userfolder/userfolder.h"
#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/entry/internal.h"
#include "whitelabels/whitelabel.h"

namespace entry::internal {

users::WindowsUser ActingFor(users::WindowsUser user, std::string_view own_sid, const whitelabels::Whitelabel& brand) {
  // The SID alone decides, not the name. A run for its own account keeps its folders unchecked.
  if (user.sid == own_sid) return user;
  auto profile = userfolder::ProfileFolder(user.sid);
  if (!profile) {
    logger::Printf("No profile folder for the user {} of -usr, acting without its folders: {}", user.sid,
                   profile.error());
    // Without a profile there is nothing to check the folders against, so both are dropped.
    user.appdata = {};
    user.service_discovery = {};
    return user;
  }
  auto appdata = userfolder::CheckInProfile(*profile, user.appdata);
  auto discovery = userfolder::CheckInProfile(*profile, user.service_discovery);
  // Both have to pass. If only the discovery folder lies outside, appdata is replaced as well, so
  // the two stay consistent.
  if (appdata && discovery) return user;
  logger::Printf("The folders of the user {} of -usr are not in its profile folder, using those of {}: {}", user.sid,
                 *profile, appdata ? discovery.error() : appdata.error());
  user.appdata = profile->Join({"AppData", "Roaming"});
  // Built on the appdata set just above, so the order matters.
  user.service_discovery = user.appdata.Join({brand.DataFolderName(), "ServiceDiscovery"});
  return user;
}

}  // namespace entry::internal
