// Whether the application is to start at this log-on, and the autostart mode.
#include <string>
#include <vector>

#include "pkg/file/fsutil/trusted.h"
#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/path/pathtext/unicodetext.h"
#include "platform/folder.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/autostart/autostart.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/launch/launch.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "update/windows/zarvoupdate/users/pathname.h"
#include "whitelabels/current.h"

namespace autostart {
namespace {

namespace registry = platform::registry;

// The string value `name` of HKCU\<key>; nullopt when the key cannot be
// opened or the value is missing or not a string.
std::optional<std::string> CurrentUserString(const std::string& key, const std::string& name) {
  auto opened = registry::Key::OpenKey(registry::HKCU, key, registry::KEY_QUERY_VALUE);
  if (!opened) return std::nullopt;
  auto text = opened->GetStringValue(name);
  if (!text) return std::nullopt;
  return *text;
}

// The import marker `marker` of the users folder below `data`, opened and
// judged as fsutil::OpenTrustedFile does: only a plain file owned by SYSTEM
// or Administrators counts. This run acts for its own account: a users folder
// it may not list, as the migration leaves it (for SYSTEM and Administrators
// alone), is passed by the marker's path, and the marker then counts only
// where it lies.
errors::Result<platform::fs::File> OpenMarker(const localpath::LPath& data, const localpath::LPath& marker) {
  ZARVO_ASSIGN_OR_RETURN(auto top, sharedfolder::UseBrandFolder(data));
  auto users = top.OpenFolder("users");
  if (users) return fsutil::OpenTrustedFile(*users, marker.Base());
  if (!platform::IsPermission(users.error())) return errors::Fail(users.error());
  return fsutil::OpenTrustedFileByPath(marker.String());
}

}  // namespace

AutostartEnv DefaultAutostartEnv() {
  return {.brand = &whitelabels::CurrentConfig(),
          .user = client::WindowsUser(),
          .updater = executable::UpdateExe(),
          .stats = client::StatsTemplate()};
}

errors::Status OldAutostart() { return OldAutostart(DefaultAutostartEnv()); }

errors::Status OldAutostart(const AutostartEnv& env) {
  auto event = env.stats.Duration();
  const bool forced = env.user && ShouldForceAutostartAfterImport(*env.brand, *env.user);
  if (!forced && (NewAutorunSet(*env.brand) || !ShouldRunAtStartupOld(*env.brand))) {
    event.Commit();
    return {};
  }
  if (env.user) {
    const application::UIApplication app{
        .user = std::make_shared<users::WindowsUser>(*env.user), .was_active = forced, .current = true};
    (void)application::Save(*env.brand, app);
  }
  const std::vector<std::string> args{tasks::kTaskMaintain.argument};
  auto started = event.CheckError(launch::RunAsCurrent(env.updater, args));
  event.Commit();
  return started;
}

bool ShouldForceAutostartAfterImport(const whitelabels::Whitelabel& brand, const users::WindowsUser& user) {
  if (auto checked = users::CheckNameIsPathComponent(user.name); !checked) {
    logger::Printf("Skipping autostart marker of user {}: {}", user.sid, checked.error());
    return false;
  }
  const localpath::LPath data = brand.ProgramDataPath();
  if (data.IsEmpty()) return false;
  const localpath::LPath marker = data.Join({"users", user.name + ".autostart"});
  auto opened = OpenMarker(data, marker);
  if (opened) return true;
  if (!platform::IsNotExist(opened.error())) logger::Printf("Ignoring autostart marker {}: {}", marker, opened.error());
  return false;
}

bool NewAutorunSet(const whitelabels::Whitelabel& brand) {
  auto text = CurrentUserString(kRunKey, brand.DataFolderName());
  return text && !text->empty();
}

bool ShouldRunAtStartupOld(const whitelabels::Whitelabel& brand) {
  auto old = brand.OldAppConfig();
  if (!old) return true;
  auto text = CurrentUserString(old->OldAppRegistryFolderName(), "runatstartup");
  return !text || pathtext::ToLower(*text) != "false";
}

}  // namespace autostart
