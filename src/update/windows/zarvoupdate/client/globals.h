// The process-wide instances the update engine and the entry share. They are
// made once, in this order, by the first call of any accessor (or of Init):
// the self-update marker's path, the HTTP client, the event reporter, the
// current Windows user, the user agent, the release-server client and the
// brand's shell-folder GUID. Nothing here touches the network or the registry.
//
// The update plan's two errors (ErrUpdatePlanTestFailed,
// ErrUpdatePlanPreconditionFailed) are the ones of the updateplan package;
// they are not made twice.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace httputil {
class Client;
}

namespace client {

// Makes every instance (once; later calls do nothing). Fails only as the
// process-wide brand does (an unrecoverable error when it does not load).
void Init();

// The brand's ProgramData folder joined with "selfupdate.txt", the
// self-update marker (written, judged and deleted by selfupdate/marker.h).
[[nodiscard]] const localpath::LPath& SelfupdateOverrideFile();
// The HTTP client of httputil::NewHttpClient.
[[nodiscard]] const std::shared_ptr<httputil::Client>& HttpClient();
// The event reporter's template (remotestats::Stats::New).
[[nodiscard]] const remotestats::Stats& StatsTemplate();
// "<brand UserAgentName> v<Version as built>".
[[nodiscard]] const std::string& UserAgent();
// The one release-server client: the built-in server address, the HTTP
// client, the event template, the user agent and the brand's
// WindowsExecutableName.
[[nodiscard]] const TavrilonClient& Tavrilon();
// The ShellFolderGUID of the brand's WindowsGUIDs.
[[nodiscard]] const std::string& ShellFolderUUID();

// The Windows user the run acts for: the account running the process
// (users::New; nullopt when it cannot be read) until the entry replaces it.
// Safe from any thread.
[[nodiscard]] std::optional<users::WindowsUser> WindowsUser();
void SetWindowsUser(users::WindowsUser user);

// The release channel in force: the built-in channel until the entry's
// override replaces it. Safe from any thread.
[[nodiscard]] std::string ChannelName();
void SetChannelName(std::string name);

}  // namespace client
