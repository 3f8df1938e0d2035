#include "update/windows/zarvoupdate/client/globals.h"

#include <mutex>

#include "buildinfo/buildinfo.h"
#include "pkg/network/httputil/client.h"
#include "whitelabels/current.h"

namespace client {
namespace {

struct Globals {
  localpath::LPath selfupdateOverrideFile;
  std::shared_ptr<httputil::Client> httpclient;
  std::optional<remotestats::Stats> stats;
  std::string userAgent;
  std::optional<TavrilonClient> tavrilon;
  std::string shellFolderUUID;
};

std::once_flag once;
Globals* globals = nullptr;

std::mutex mu;  // guards the two replaceable values below
std::optional<users::WindowsUser> windowsUser;
std::string channelName = buildinfo::kChannel;

const Globals& Get() {
  Init();
  return *globals;
}

}  // namespace

void Init() {
  std::call_once(once, [] {
    const auto& brand = whitelabels::currentConfig();
    auto* g = new Globals;  // lives as long as the process
    g->selfupdateOverrideFile = brand.ProgramDataPath().Join("selfupdate.txt");
    g->httpclient = httputil::NewHttpClient();
    g->stats = remotestats::Stats::New();
    auto user = users::New(brand);
    {
      std::lock_guard lock(mu);
      windowsUser = std::move(user);
    }
    g->userAgent = brand.UserAgentName() + " v" + buildinfo::kVersion;
    g->tavrilon = TavrilonClient::New(buildinfo::kReleaseServer, g->httpclient, *g->stats, g->userAgent,
                                      brand.WindowsExecutableName());
    g->shellFolderUUID = brand.Config().WindowsGUIDs.ShellFolderGUID;
    globals = g;
  });
}

const localpath::LPath& SelfupdateOverrideFile() { return Get().selfupdateOverrideFile; }
const std::shared_ptr<httputil::Client>& HttpClient() { return Get().httpclient; }
const remotestats::Stats& StatsTemplate() { return *Get().stats; }
const std::string& UserAgent() { return Get().userAgent; }
const TavrilonClient& Tavrilon() { return *Get().tavrilon; }
const std::string& ShellFolderUUID() { return Get().shellFolderUUID; }

std::optional<users::WindowsUser> WindowsUser() {
  Init();
  std::lock_guard lock(mu);
  return windowsUser;
}

void SetWindowsUser(users::WindowsUser user) {
  Init();
  std::lock_guard lock(mu);
  windowsUser = std::move(user);
}

std::string ChannelName() {
  std::lock_guard lock(mu);
  return channelName;
}

void SetChannelName(std::string name) {
  std::lock_guard lock(mu);
  channelName = std::move(name);
}

}  // namespace client
