// The profile list: which SIDs have a profile, and where the profile lies.
#include "update/windows/zarvoupdate/reg/profiles.h"

#include <cctype>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/winsid/winsid.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "pkg/strings/quote/quote.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace reg::internal {
namespace {

namespace registry = platform::registry;

// Reads the machine's profile list for the code that lists users or deletes their keys.
// GetAllUserSids filters the subkey names, so callers can build registry paths from what it
// returns. UserProfileFolder takes one such SID, reads its stored folder and expands the variables
// in it before applying this check, since the stored text may begin with a reference. The check
// wants a drive letter, a colon and a slash of either kind, or two leading backslashes; C: and
// C:Users are refused.
bool IsAbsoluteWindowsPath(std::string_view text) {
  if (text.starts_with("\\\\")) return true;
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

}  // namespace

errors::Result<std::vector<std::string>> GetAllUserSids(bool include_service_accounts) {
  ZARVO_ASSIGN_OR_RETURN(auto list,
                         registry::Key::OpenKey(registry::HKLM, layout::kProfileListKey, registry::KEY_READ));
  ZARVO_ASSIGN_OR_RETURN(auto names, list.ReadSubKeyNames());

  std::vector<std::string> sids;
  for (auto& name : names) {
    // Tested ahead of the validation, so an unwanted service account is skipped without a log
    // line.
    if (!include_service_accounts && users::SIDIsSystem(name)) continue;
    if (auto valid = winsid::Validate(name); !valid) {
      logger::Printf("Could not convert SID {} to SID: {}", quote::Quote(name), valid.error());
      continue;
    }
    sids.push_back(std::move(name));
  }
  return sids;
}

// Makes one pass from left to right. With SystemDrive set to C:, %SystemDrive%\Users\bob has its
// percent signs at 0 and 12; C: is appended, `at` becomes 13 and the tail \Users\bob follows. An
// inserted value is not expanded again.
std::string ExpandEnvironmentReferences(std::string_view text) {
  std::string expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    auto open = text.find('%', at);
    auto close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // A percent sign without a partner ends the loop, and the append after it copies the rest as
    // it stands.
    if (close == std::string_view::npos) break;
    expanded.append(text.substr(at, open - at));
    auto name = text.substr(open + 1, close - open - 1);
    // An empty name, from two adjacent percent signs, is not looked up; both signs are kept, as is
    // a reference to an unset variable.
    auto value = name.empty() ? std::nullopt : platform::Getenv(name);
    expanded.append(value ? std::string_view(*value) : text.substr(open, close - open + 1));
    at = close + 1;
  }
  expanded.append(text.substr(std::min(at, text.size())));
  return expanded;
}

errors::Result<localpath::LPath> UserProfileFolder(std::string_view sid) {
  auto entry = registry::Key::OpenKey(registry::HKLM, fmt::format("{}\\{}", layout::kProfileListKey, sid),
                                      registry::KEY_QUERY_VALUE);
  if (!entry) return errors::Fail(entry.error().Wrap("failed to open registry key"));
  auto stored = entry->GetStringValue(layout::kProfileImagePathValue);
  if (!stored) return errors::Fail(stored.error().Wrap("failed to get ProfileImagePath"));
  std::string folder = ExpandEnvironmentReferences(*stored);
  if (!IsAbsoluteWindowsPath(folder)) {
    return errors::Failf("profile folder {} of {} is not an absolute path", quote::Quote(folder), sid);
  }
  return localpath::NewFromPublicString(folder);
}

}  // namespace reg::internal
