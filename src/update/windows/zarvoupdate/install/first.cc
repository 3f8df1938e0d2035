/*
 * Runs the first install on a detached worker thread while the caller blocks in Wait. Run counts
 * the worker in before starting it, and only the end of a successful install counts it out, so
 * after a failure the caller is not woken and the worker ends the process instead. The runner
 * hands itself to the download as progress sink and turns the finished bytes into the bar's
 * percentage. An error given to SendQuit reaches the worker through an unbuffered queue and delays
 * the install a little without stopping it.
 */
#include "update/windows/zarvoupdate/install/first.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "pkg/crashreport/reporter.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/tempfile.h"
#include "update/windows/zarvoupdate/shellext/shellext.h"
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "whitelabels/current.h"

namespace install {
namespace {

using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::Version;

constexpr std::chrono::milliseconds kStartupWait{50};
constexpr std::chrono::milliseconds kBeforeFatal{10};

void Sleep(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

// Ends the process at once: the log is written line by line, so flushing the
// standard streams is all that is left; no destructor or clean-up of another
// thread (the window's, a download's) runs.
[[noreturn]] void EndProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The shell extension of the build just downloaded into `folder`, registered
// only once every file of it matches the manifest.
errors::Status SetUpShellext(const client::TavrilonClient& tavrilon, const LPath& root, const BuildRepr& build,
                             const LPath& folder) {
  if (auto checked = tavrilon.VerifyApplication(build, folder); !checked.err) return checked.err;
  return shellext::DoShellextIn(root, true);
}

}  // namespace

int Percent(std::int64_t done, std::int64_t max) {
  if (max <= 0) return 0;
  // Dividing as doubles avoids the 64-bit overflow that done * 100 could cause. 1 of 3 gives 33.3
  // and returns 33; 5 of 4 gives 125 and is capped at 100.
  const double percent = static_cast<double>(done) / static_cast<double>(max) * 100.0;
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}

void QuitQueue::Send(errors::Error err) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !slot_.has_value(); });
  slot_ = std::move(err);
  // The ticket tells this sender when its own value is gone: the third value stored gets 3, and
  // its sender returns once taken_ reaches 3. An empty slot would not prove it, because another
  // waiting sender may refill the slot before this one wakes.
  const std::uint64_t mine = ++sent_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return taken_ >= mine; });
}

std::optional<errors::Error> QuitQueue::Receive(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return slot_.has_value(); })) return std::nullopt;
  std::optional<errors::Error> taken = std::move(slot_);
  // Moving the value out leaves the optional engaged, so without the reset the slot would still
  // count as full and a waiting sender would never get in.
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return taken;
}

errors::Error QuitQueue::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value(); });
  errors::Error taken = std::move(*slot_);
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return taken;
}

First::First(FirstConfig cfg, UI& ui, InstallEnv env) : cfg_(std::move(cfg)), ui_(ui), env_(std::move(env)) {}

errors::Status First::Run(bool show_ui) {
  {
    // The count goes up before the thread starts; otherwise a Wait right after Run could see 0 and
    // return before the install began.
    std::lock_guard lock(wg_mu_);
    ++wg_;
  }
  // Both detached threads use this object and the window, so neither may be destroyed while they
  // run. DoInstall ensures this by never deleting them.
  std::thread([this] { loop(); }).detach();
  if (show_ui) std::thread([this] { (void)ui_.Loop(); }).detach();
  return {};
}

void First::SendQuit(errors::Error err) {
  logger::Printf("Sending quit {}", err);
  quit_.Send(std::move(err));
}

void First::Wait() {
  std::unique_lock lock(wg_mu_);
  wg_cv_.wait(lock, [&] { return wg_ == 0; });
}

void First::done() {
  std::lock_guard lock(wg_mu_);
  --wg_;
  wg_cv_.notify_all();
}

void First::SetMax(std::int64_t bytes) { maxprogress_.store(bytes); }

void First::OnProgress(std::int64_t bytes) {
  // fetch_add returns the sum before this call, so adding bytes again gives the total including
  // this file, even when calls overlap.
  const std::int64_t now = progress_.fetch_add(bytes) + bytes;
  ui_.SetProgress(Percent(now, maxprogress_.load()));
}

void First::loop() {
  logger::Print("starting loop");
  if (quit_.Receive(kStartupWait)) {
    // A quit does not cancel the install: one more is taken whenever it comes.
    std::thread([this] { (void)quit_.Receive(); }).detach();
    Sleep(kStartupWait);
  }

  logger::Print("performing install");
  auto installed = PerformInitialInstall();
  if (!installed) {
    logger::Printf("Did not completed?!?! {}", installed.error());
    Sleep(kBeforeFatal);
    ui_.SetFatalError(installed.error());
    logger::Printf("Fatal error {}", installed.error());
    std::fflush(nullptr);
    Sleep(env_.waits.fatal);
    EndProcess(1);
  }
  ui_.SetProgress(100);
  ui_.SetText(fmt::format("Install completed! Starting {}...", whitelabels::CurrentConfig().SafeAppName()));
  // Comes last because it releases Wait: the window already has its final text and full bar when
  // DoInstall goes on.
  done();
}

errors::Result<Version> First::PerformInitialInstall() {
  auto event = env_.stats.Duration();
  auto fail = [&](const errors::Error& err, std::string_view line) -> errors::Result<Version> {
    crashreport::CaptureException(err);
    logger::Printf("{}{}", line, err);
    errors::Error recorded = event.CheckError(err);
    event.Commit();
    return errors::Fail(std::move(recorded));
  };

  auto latest = env_.tavrilon->GetApplicationMetadata(env_.channel);
  if (!latest) return fail(latest.error(), "Unable to get application metadata: ");
  const std::string version = latest->version.String();
  logger::Printf("install.metadata.ok {}", version);
  Sleep(env_.waits.step);
  ui_.SetText("Found version " + version);
  Sleep(env_.waits.step);
  ui_.SetText("Downloading version " + version);
  logger::Print("install.download.start");

  auto downloaded = env_.tavrilon->DownloadBuild(*latest, cfg_.rootpath, *this);
  if (!downloaded.err) return fail(downloaded.err.error(), "error downloading build: ");
  logger::Print("install.download.done");

  const LPath manifest = cfg_.rootpath.Join(version + ".json");
  // Written only after the download succeeded, so a failed download leaves no manifest for its
  // version. It lies beside the build's folder: Data\1.2.3.4.json next to Data\1.2.3.4.
  if (auto saved = files::ReplaceFile(manifest, latest->Save(), 0777); !saved) {
    logger::Printf("unable to save buildinfo => {}", saved.error());
  } else {
    logger::Printf("install.build.metadata.saved => {}", manifest);
  }
  logger::Printf("Download completed to {}", downloaded.folder);
  ui_.SetText("Download complete!");
  Sleep(env_.waits.step);

  ui_.SetText(fmt::format("Configuring {}...", whitelabels::CurrentConfig().WindowsUpdaterName()));
  if (auto tasks = taskmanager::EnsureAllTasksForAllUsers(); !tasks) {
    logger::Printf("Error while creating scheduled tasks... {}", tasks.error());
  } else {
    logger::Print("Created scheduled tasks...");
  }

  ui_.SetText("Configuring Shellextension...");
  if (auto registered = SetUpShellext(*env_.tavrilon, env_.root, *latest, downloaded.folder); !registered) {
    logger::Printf("unable to setup the shellextension {}", registered.error());
  } else {
    logger::Print("Shellextension setup...");
  }
  Sleep(env_.waits.step);
  event.Commit();
  return latest->version;
}

}  // namespace install
