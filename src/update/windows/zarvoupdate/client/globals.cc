/*
 * Builds the shared instances on first use and hands out references to them, while the Windows
 * user and the channel name, which can be replaced, are copied in and out under a mutex. Accessors
 * of the fixed values go through Get, which runs Init first, so callers need no set-up call. The
 * channel functions skip Init because their value exists from static initialization.
 */
#include "update/windows/zarvoupdate/client/globals.h"

#include <mutex>

#include "buildinfo/buildinfo.h"
#include "pkg/network/httputil/client.h"
#include "whitelabels/current.h"

namespace client {
namespace {

struct Globals {
  localpath::LPath selfupdate_override_file;
  std::shared_ptr<httputil::Client> httpclient;
  std::optional<remotestats::Stats> stats;
  std::string user_agent;
  std::optional<TavrilonClient> tavrilon;
  std::string shell_folder_uuid;
};

std::once_flag once;
// Written once inside call_once. Readers call Init before they look at it, which also makes the
// finished object visible to their thread.
Globals* globals = nullptr;

std::mutex mu;  // guards the two replaceable values below
std::optional<users::WindowsUser> windows_user;
std::string channel_name = buildinfo::kChannel;

const Globals& Get() {
  Init();
  return *globals;
}

}  // namespace

void Init() {
  std::call_once(once, [] {
    const auto& brand = whitelabels::CurrentConfig();
    auto* g = new Globals;  // lives as long as the process
    g->selfupdate_override_file = brand.ProgramDataPath().Join("selfupdate.txt");
    g->httpclient = httputil::NewHttpClient();
    g->stats = remotestats::Stats::New();
    auto user = users::New(brand);
    {
      std::lock_guard lock(mu);
      windows_user = std::move(user);
    }
    g->user_agent = brand.UserAgentName() + " v" + buildinfo::kVersion;
    // Has to follow the client, the event template and the user agent, all of which it takes from
    // the fields set above.
    g->tavrilon = TavrilonClient::New(buildinfo::kReleaseServer, g->httpclient, *g->stats, g->user_agent,
                                      brand.WindowsExecutableName());
    g->shell_folder_uuid = brand.Config().windows_guids.shell_folder_guid;
    globals = g;
  });
}

const localpath::LPath& SelfupdateOverrideFile() { return Get().selfupdate_override_file; }
const std::shared_ptr<httputil::Client>& HttpClient() { return Get().httpclient; }
const remotestats::Stats& StatsTemplate() { return *Get().stats; }
const std::string& UserAgent() { return Get().user_agent; }
const TavrilonClient& Tavrilon() { return *Get().tavrilon; }
const std::string& ShellFolderUUID() { return Get().shell_folder_uuid; }

std::optional<users::WindowsUser> WindowsUser() {
  // Comes before the lock because the first Init takes the same mutex, which isn't recursive; the
  // other order would deadlock.
  Init();
  std::lock_guard lock(mu);
  return windows_user;
}

void SetWindowsUser(users::WindowsUser user) {
  // Running Init first keeps a later first use from overwriting the user set here with the
  // process's own account.
  Init();
  std::lock_guard lock(mu);
  windows_user = std::move(user);
}

std::string ChannelName() {
  std::lock_guard lock(mu);
  return channel_name;
}

void SetChannelName(std::string name) {
  std::lock_guard lock(mu);
  channel_name = std::move(name);
}

}  // namespace client
