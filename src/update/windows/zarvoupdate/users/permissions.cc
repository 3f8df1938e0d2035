// The all-users access list of the install root's Data folder.
#include <algorithm>
#include <string>

#include "platform/security.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace users {

errors::Status SetPermissionsForAllUsers(std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto descriptor, platform::security::ConvertStringSecurityDescriptor(kAllUsersSDDL));
  // Only the access list is set: the descriptor's owner (it has none) is not
  // passed on.
  platform::security::SecurityDescriptor dacl = descriptor;
  dacl.owner.clear();
  std::string name(path);
  std::replace(name.begin(), name.end(), '/', '\\');
  return platform::security::SetNamedSecurityInfo(name, platform::security::kDaclSecurityInformation, dacl);
}

}  // namespace users
