// IVssAsync of the simulated service: an operation whose work is done when it
// starts and that reports its end once its pending time has passed.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "vss/vss_internal.h"

namespace platform::sim::vss {

using namespace platform::vss;
namespace {

using Clock = std::chrono::steady_clock;

class Async final : public IVssAsync {
 public:
  Async(std::chrono::milliseconds pending, HRESULT status, std::function<void()> on_cancel)
      : ends_(Clock::now() + pending), status_(status), on_cancel_(std::move(on_cancel)) {}

  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Cancel() override {
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      HRESULT now = StatusLocked();
      if (now != kVSS_S_ASYNC_PENDING) return now;
      cancelled_ = true;
      cancel = std::move(on_cancel_);
    }
    cv_.notify_all();
    if (cancel) cancel();
    return kS_OK;
  }

  HRESULT Wait(std::uint32_t milliseconds) override {
    std::unique_lock lock(mu_);
    auto until = ends_;
    if (milliseconds != 0xFFFFFFFFu) until = std::min(until, Clock::now() + std::chrono::milliseconds(milliseconds));
    cv_.wait_until(lock, until, [&] { return cancelled_; });
    return kS_OK;
  }

  HRESULT QueryStatus(HRESULT* status, std::int32_t* /*reserved*/) override {
    if (status == nullptr) return kE_POINTER;
    std::lock_guard lock(mu_);
    *status = StatusLocked();
    return kS_OK;
  }

 private:
  ~Async() override = default;

  HRESULT StatusLocked() const {
    if (cancelled_) return kVSS_S_ASYNC_CANCELLED;
    if (Clock::now() < ends_) return kVSS_S_ASYNC_PENDING;
    return status_;
  }

  std::atomic<std::uint32_t> refs_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point ends_;
  HRESULT status_;
  bool cancelled_ = false;
  std::function<void()> on_cancel_;
};

}  // namespace

IVssAsync* NewAsync(std::chrono::milliseconds pending, HRESULT status, std::function<void()> on_cancel) {
  return new Async(pending, status, std::move(on_cancel));
}

}  // namespace platform::sim::vss
