// The per-user registry values of the run: the shell extension's pipe names
// and the ready mark.
#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/maintenance/steps.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"

namespace maintenance {

// Writes registry values for each user in a list, addressing the user by SID through
// reg::AppRegistrySetForSID. A failed write is logged and the loops go on, so one user's error
// does not cost another user the values.
void EnsureShellexPipes(const Environment& env, const std::vector<users::WindowsUser>& users) {
  namespace layout = reg::layout;
  for (const auto& user : users) {
    // The SID keeps the names of two users apart. With the app name App and the SID S-1-5-21-7,
    // the base ends in "App_S-1-5-21-7" and the query pipe's name in "App_S-1-5-21-7_Query".
    const std::string base = fmt::format("{}{}_{}", kPipePrefix, env.brand->SafeAppName(), user.sid);
    const std::pair<std::string_view, const char*> pipes[] = {
        {layout::kQueryPipeValue, "_Query"}, {layout::kCommandPipeValue, "_Command"}, {layout::kStatusPipeValue, "_Status"}};
    for (const auto& [value, suffix] : pipes) {
      if (auto set = reg::AppRegistrySetForSID(user.sid, layout::kShellexKey, value, base + suffix); !set) {
        logger::Printf("EnsureShellexPipes: failed {} for {}: {}", value, user.sid, set.error());
      }
    }
  }
}

void setReady(const std::vector<users::WindowsUser>& users) {
  namespace layout = reg::layout;
  for (const auto& user : users) {
    if (auto set = reg::AppRegistrySetForSID(user.sid, layout::kUpdateKey, layout::kReadyValue, layout::kReadyTrue);
        !set) {
      logger::Printf("setReady: failed to set Ready in registry for {} {}", user.sid, set.error());
    }
  }
}

}  // namespace maintenance
