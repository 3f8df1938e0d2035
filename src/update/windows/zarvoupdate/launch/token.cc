// What the process's own token says of it.
#include "platform/security.h"
#include "update/windows/zarvoupdate/launch/launch.h"

namespace zarvoupdate {

namespace security = platform::security;

bool isSystem() {
  auto token = security::GetTokenInformation();
  if (!token) return false;
  return token->user == security::kSidLocalSystem || token->user == security::kSidLocalService ||
         token->user == security::kSidNetworkService;
}

bool isRunningAsAdmin() {
  auto token = security::GetTokenInformation();
  return token && token->elevated;
}

}  // namespace zarvoupdate
