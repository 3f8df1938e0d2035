/*
 * Builds the record of the account that runs the process, and works out a user's profile folder,
 * desktop folder and full name. New takes name and domain from the current identity, the SID from
 * the process token and both folders from APPDATA. It gives up when the account or the path fails,
 * but carries on with an empty SID. GetDesktopPath builds on GetUserProfilePath, which finds the
 * profile by SID alone.
 */
#include "update/windows/zarvoupdate/users/windowsuser.h"

#include <string>

#include "pkg/logger/logger.h"
#include "pkg/winsid/winsid.h"
#include "platform/env.h"
#include "platform/identity.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/token.h"
#include "whitelabels/whitelabel.h"

namespace users {
namespace {

constexpr const char* kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The user SID of the process's own token; empty (and logged) when it cannot
// be read.
std::string TokenUserSID() {
  auto token = platform::token::OpenProcessToken(platform::token::kTokenQuery);
  if (!token) {
    logger::Printf("error opening process token: {}", token.error());
    return {};
  }
  auto user = platform::token::GetTokenIdentity(*token);
  if (!user) {
    logger::Printf("error getting token user: {}", user.error());
    return {};
  }
  // An empty SID is only logged here; the caller gets the same empty text as after a failure.
  if (user->sid.empty()) logger::Printf("error: got empty SID for current user");
  return user->sid;
}

}  // namespace

std::optional<WindowsUser> New(const whitelabels::Whitelabel& brand) {
  auto account = platform::CurrentIdentity();
  if (!account) {
    logger::Printf("error getting current user: {}", account.error());
    return std::nullopt;
  }
  auto appdata = localpath::NewFromPublicString(platform::GetenvOrEmpty("APPDATA"));
  if (!appdata) {
    logger::Printf("error getting appdata from env: {}", appdata.error());
    return std::nullopt;
  }
  WindowsUser user;
  user.name = account->name;
  user.domain = account->domain;
  user.sid = TokenUserSID();
  user.appdata = *appdata;
  user.service_discovery = appdata->Join({brand.DataFolderName(), "ServiceDiscovery"});
  return user;
}

bool WindowsUser::operator==(const WindowsUser& other) const {
  // Folders are compared as text, so two spellings of one folder that differ in letter case count
  // as different.
  return name == other.name && domain == other.domain && sid == other.sid && appdata.Raw() == other.appdata.Raw() &&
         service_discovery.Raw() == other.service_discovery.Raw();
}

std::string WindowsUser::FullUsername() const { return domain + "\\" + name; }

errors::Result<localpath::LPath> WindowsUser::GetUserProfilePath() const {
  // The SID becomes part of the key path below. A text such as "S-1-5-18\.." would add path parts
  // of its own, so it is refused before the join.
  if (auto valid = winsid::Validate(sid); !valid) {
    return errors::Fail(valid.error().Wrap("failed to open registry key"));
  }
  auto key = platform::registry::Key::OpenKey(platform::registry::HKLM, std::string(kProfileList) + "\\" + sid,
                                              platform::registry::KEY_QUERY_VALUE);
  if (!key) return errors::Fail(key.error().Wrap("failed to open registry key"));
  auto image = key->GetStringValue("ProfileImagePath");
  if (!image) return errors::Fail(image.error().Wrap("failed to get ProfileImagePath"));
  return localpath::NewFromPublicString(*image);
}

errors::Result<localpath::LPath> WindowsUser::GetDesktopPath() const {
  auto profile = GetUserProfilePath();
  // Wrapping puts text in front but keeps the cause's code, so a caller can still recognise a
  // missing profile entry.
  if (!profile) return errors::Fail(profile.error().Wrap("failed to get user profile path"));
  return profile->Join("Desktop");
}

bool SIDIsSystem(std::string_view sid) {
  return sid == platform::security::kSidLocalSystem || sid == platform::security::kSidLocalService ||
         sid == platform::security::kSidNetworkService;
}

}  // namespace users
