// Whether the application is to start at this log-on, and the autostart mode.
#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/path/pathtext/unicodetext.h"
#include "platform/fs.h"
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
  if (auto linked = files::RefuseLinkedFolders(data.MustDir(), marker); !linked) {
    logger::Printf("Ignoring autostart marker {}: {}", marker, linked.error());
    return false;
  }
  auto info = platform::fs::Lstat(marker.ToFilesystemPath());
  if (!info) {
    if (!platform::IsNotExist(info.error())) {
      logger::Printf("Ignoring autostart marker {}: {}", marker, info.error());
    }
    return false;
  }
  if (files::IsLinkEntry(*info) || (info->attributes & platform::fs::kAttributeDirectory) != 0) {
    logger::Printf("Ignoring autostart marker {}: not a plain file", marker);
    return false;
  }
  return true;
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
