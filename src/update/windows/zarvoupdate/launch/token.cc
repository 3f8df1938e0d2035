// What the process's own token says of it.
#include "platform/security.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace launch {

namespace security = platform::security;

bool IsSystem() {
  auto token = security::GetTokenInformation();
  return token && users::SIDIsSystem(token->user);
}

bool IsRunningAsAdmin() {
  auto token = security::GetTokenInformation();
  return token && token->elevated;
}

}  // namespace launch
