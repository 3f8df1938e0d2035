// The progress sink of the update check's download: counts the bytes of the
// completed files and tells a callback the percentage done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "update/windows/zarvoupdate/client/client.h"

namespace updatecheck {

class Progresser final : public client::Progress {
 public:
  using Callback = std::function<void(int percent)>;

  explicit Progresser(Callback set_progress) : set_progress_(std::move(set_progress)) {}

  // Sets the total to `bytes` and the count to 0. Never fails.
  void SetMax(std::int64_t bytes) override;
  // Adds `bytes` to the count (atomically) and passes the percentage of the
  // total now counted, truncated toward zero (0 while the total is 0), to the
  // callback. Never fails.
  void OnProgress(std::int64_t bytes) override;

  [[nodiscard]] std::int64_t Max() const { return max_.load(); }
  [[nodiscard]] std::int64_t Count() const { return progress_.load(); }

 private:
  std::atomic<std::int64_t> max_{0};
  std::atomic<std::int64_t> progress_{0};
  Callback set_progress_;
};

// A Progresser with both counts 0 that reports to `set_progress` (an empty
// callback is never called). Never fails.
[[nodiscard]] Progresser NewProgress(Progresser::Callback set_progress);

}  // namespace updatecheck
