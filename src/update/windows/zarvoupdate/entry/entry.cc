#include "update/windows/zarvoupdate/entry/entry.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/crashreport/service.h"
#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "update/windows/zarvoupdate/channel/channel.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/entry/crashreporting.h"
#include "update/windows/zarvoupdate/entry/flagset.h"
#include "update/windows/zarvoupdate/entry/internal.h"
#include "update/windows/zarvoupdate/logging/logging.h"
#include "update/windows/zarvoupdate/selfupdate/marker.h"
#include "update/windows/zarvoupdate/sysmutex/sysmutex.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace entry {
namespace internal {

void Exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void Fatal(const errors::Error& error) {
  logger::Print(error.Message());
  Exit(1);
}

}  // namespace internal

namespace {

using internal::Run;

constexpr const char* kMutexName = "ZarvoUpdateMutex";

// Runs a clean-up step when the scope ends, however it ends.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> step) : step_(std::move(step)) {}
  ~Cleanup() {
    if (step_) step_();
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::function<void()> step_;
};

// The options, or the end of the process: usage and 0 for help, the error,
// the usage and 2 for anything else that does not parse.
Options ParseOrExit(std::span<const std::string> args) {
  const std::string program = args.empty() ? std::string("ZarvoUpdate") : args.front();
  auto options = ParseCommandLine(args.empty() ? args : args.subspan(1));
  if (options) return std::move(*options);
  if (options.error().Is(kErrHelp)) {
    fmt::print(stderr, "{}", Usage(program));
    internal::Exit(0);
  }
  fmt::print(stderr, "{}\n{}", options.error(), Usage(program));
  internal::Exit(2);
}

// Records the release channel and applies its override.
void SelectChannel(const Options& options) {
  const std::string built = client::ChannelName();
  channel::AnnounceChannel(built);
  if (options.install && !selfupdate::IsSelfUpdateMarked(client::SelfupdateOverrideFile())) {
    channel::AnnounceDesiredChannel(built);
  }
  if (auto other = channel::OverrideChannel(built)) client::SetChannelName(*other);
}

// Records the user's discovery folder and the updater's path in the current
// user's registry and opens the discovery, when the run acts for its own
// account `own_sid`: a run acting for another user leaves its account's
// registry as it is. Failures are logged.
void RecordDiscovery(const users::WindowsUser& user, std::string_view own_sid) {
  logger::Printf("ROOT {}", user.service_discovery);
  if (user.sid != own_sid) {
    logger::Printf("Not recording the discovery folder of {} in the registry of {}: the run acts for another account",
                   user.sid, own_sid);
    return;
  }
  if (auto set = servicediscovery::SetRegistryRoot(user.service_discovery.String()); !set) {
    logger::Printf("unable to create discovery path {}", set.error());
    return;
  }
  if (auto discovery = servicediscovery::New(); !discovery) {
    logger::Printf("unable to load servicediscovery AFTER creating it.... {}", discovery.error());
  } else {
    logger::Printf("ServiceDiscovery setup in {}", user.service_discovery);
  }
}

// Steps 3 to 11 of a run, with the mutex and the log closed on the way out.
int RunWithCleanups(std::span<const std::string> args) {
  const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
  Run run;
  run.command_line.assign(args.begin(), args.end());
  run.options = ParseOrExit(args);

  // The account that runs the process, before -usr names whom it acts for.
  const std::string own_sid = client::WindowsUser().value_or(users::WindowsUser{}).sid;
  if (!run.options.usr.empty()) {
    if (auto decoded = users::Decode(run.options.usr)) {
      client::SetWindowsUser(std::move(*decoded));
    } else {
      logger::Printf("Error decoding user string => {}", decoded.error());
    }
  }
  run.user = client::WindowsUser().value_or(users::WindowsUser{});

  std::function<void()> close_log;
  if (run.options.stdout_log) {
    logging::SetupStderrLogging();
  } else {
    close_log = logging::SetupLogging("update.log", brand.ProgramDataPath(), run.user.sid);
  }
  const Cleanup log_guard(std::move(close_log));

  SelectChannel(run.options);
  internal::LogStartLine(run.command_line, client::ChannelName());
  if (run.user.sid != own_sid) {
    run.user = internal::ActingFor(std::move(run.user), own_sid, brand);
    client::SetWindowsUser(run.user);
  }
  if (run.options.test) return 0;

  auto mutex = sysmutex::CreateSystemMutex(kMutexName);
  if (!mutex) {
    logger::Printf("Error creating/opening mutex: {}", mutex.error());
    return 1;
  }
  std::unique_ptr<sysmutex::Mutex> held = std::move(*mutex);
  // A run that never owned the mutex (its wait timed out) cannot release it;
  // the handle is closed either way.
  const Cleanup mutex_guard([&held] { (void)sysmutex::ReleaseSystemMutex(std::move(held)); });
  if (auto waited = sysmutex::AwaitSystemMutex(*held); !waited) {
    logger::Printf("Error waiting for mutex: {}", waited.error());
    return 1;
  }

  RecordDiscovery(run.user, own_sid);
  return internal::RunMode(run);
}

}  // namespace

int RealMain(std::span<const std::string> args) {
  auto reporter = crashreport::Init(internal::CrashReporterOptions());
  if (!reporter) internal::Fatal(reporter.error());
  crashreport::SetCurrent(*reporter);
  return internal::RunRecovering([&] { return RunWithCleanups(args); });
}

int Main(std::span<const std::string> args) {
  client::Init();
  tasks::InitTaskRoot(whitelabels::CurrentConfig());
  const int code = RealMain(args);
  if (code <= 0) return 0;
  logger::Printf("Error exit code:{}", code);
  return code;
}

}  // namespace entry
