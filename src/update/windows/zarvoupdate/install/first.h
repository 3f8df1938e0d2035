// The first-install runner: a worker task that downloads the newest build
// into the Data folder, stores its manifest, creates the scheduled tasks and
// registers the shell extension, telling the progress window (UI) what it
// does. It is also the download's progress sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/install/install.h"
#include "update/windows/zarvoupdate/install/ui.h"

namespace install {

// Where the build goes (<install root>\Data) and the release server's address.
struct FirstConfig {
  localpath::LPath rootpath;
  std::string remote_addr;
};

// The percentage of `max` that `done` is, truncated toward zero and kept
// within 0..100; 0 when `max` is 0 or less. Never fails.
[[nodiscard]] int Percent(std::int64_t done, std::int64_t max);

// A queue of errors without buffer: a sender waits until a receiver has
// taken its value.
class QuitQueue {
 public:
  // Hands `err` over; returns once it was taken.
  void Send(errors::Error err);
  // The value sent within `limit`; nullopt when none came.
  [[nodiscard]] std::optional<errors::Error> Receive(std::chrono::milliseconds limit);
  // The value sent, however long that takes.
  [[nodiscard]] errors::Error Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<errors::Error> slot_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
};

class First final : public client::Progress {
 public:
  // The runner (StartUp) over `ui`, which outlives it, with a new quit queue.
  First(FirstConfig cfg, UI& ui, InstallEnv env);
  First(const First&) = delete;
  First& operator=(const First&) = delete;

  // Starts the worker and, when `show_ui`, the window task, both detached.
  // Never fails.
  [[nodiscard]] errors::Status Run(bool show_ui);
  // Logs "Sending quit <error>" and hands the error to the worker, waiting
  // until it is taken. A quit does not cancel the install.
  void SendQuit(errors::Error err);
  // Waits until the worker has finished a successful install.
  void Wait();

  // The download's progress: the total, then each completed file's bytes;
  // the bar shows Percent of the two.
  void SetMax(std::int64_t bytes) override;
  void OnProgress(std::int64_t bytes) override;

  // The install itself, on the worker: the installed version, or the
  // failure of asking the release server or of the download (also sent to
  // the crash reporter and on the remote event).
  [[nodiscard]] errors::Result<tavrilon::core::Version> PerformInitialInstall();

 private:
  // The worker task: a short start-up wait, then the install; a failure
  // ends the process with exit code 1.
  void loop();
  void done();

  const FirstConfig cfg_;
  UI& ui_;
  const InstallEnv env_;
  QuitQueue quit_;
  std::mutex wg_mu_;
  std::condition_variable wg_cv_;
  int wg_ = 0;
  std::atomic<std::int64_t> progress_{0};
  std::atomic<std::int64_t> maxprogress_{0};
};

}  // namespace install
