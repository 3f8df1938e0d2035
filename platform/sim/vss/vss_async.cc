// IVssAsync of the simulated service: an operation that stays pending for a
// while and then ends, either at once with a given status or once its work,
// run on a thread of its own, has ended.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "vss/vss_internal.h"

namespace platform::sim::vss {

using namespace platform::vss;
namespace {

using Clock = std::chrono::steady_clock;

// What the operation and its worker share; the worker may outlive the
// operation's last reference.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point ends;
  HRESULT status = kVSS_S_ASYNC_FINISHED;
  bool work_over = true;  // no work, or its status is known
  bool settled = true;    // nothing more happens: no work, or it has ended and been undone if cancelled
  bool cancelled = false;
  std::function<void()> on_cancel;

  HRESULT StatusLocked() const {
    if (cancelled) return kVSS_S_ASYNC_CANCELLED;
    if (!work_over || Clock::now() < ends) return kVSS_S_ASYNC_PENDING;
    return status;
  }
  bool OverLocked() const { return cancelled ? settled : StatusLocked() != kVSS_S_ASYNC_PENDING; }
};

// Waits out the pending time, then does the work unless cancelled meanwhile;
// work cancelled while it ran is undone once it has ended.
void RunWork(const std::shared_ptr<State>& state, std::function<HRESULT()> work) {
  bool begin = false;
  {
    std::unique_lock lock(state->mu);
    state->cv.wait_until(lock, state->ends, [&] { return state->cancelled; });
    begin = !state->cancelled;
  }
  const HRESULT status = begin ? work() : kVSS_S_ASYNC_CANCELLED;
  std::function<void()> undo;
  {
    std::lock_guard lock(state->mu);
    state->status = status;
    state->work_over = true;
    // What the work and its undoing hold is let go before anyone can see
    // the end: a requester releasing its object then releases the last of it.
    work = nullptr;
    if (state->cancelled && begin) undo = std::move(state->on_cancel);
    state->on_cancel = nullptr;
    state->settled = !undo;
  }
  state->cv.notify_all();
  if (!undo) return;
  undo();
  undo = nullptr;
  {
    std::lock_guard lock(state->mu);
    state->settled = true;
  }
  state->cv.notify_all();
}

class Async final : public IVssAsync {
 public:
  explicit Async(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Cancel() override {
    std::function<void()> undo;
    {
      std::lock_guard lock(state_->mu);
      HRESULT now = state_->StatusLocked();
      if (now != kVSS_S_ASYNC_PENDING) return now;
      state_->cancelled = true;
      // Work not yet ended undoes itself when it ends.
      if (state_->work_over) undo = std::move(state_->on_cancel);
    }
    state_->cv.notify_all();
    if (undo) undo();
    return kS_OK;
  }

  HRESULT Wait(std::uint32_t milliseconds) override {
    std::unique_lock lock(state_->mu);
    const auto until = milliseconds == 0xFFFFFFFFu ? Clock::time_point::max()
                                                   : Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!state_->OverLocked() && Clock::now() < until) {
      auto next = until;
      if (!state_->cancelled && state_->work_over) next = std::min(next, state_->ends);
      state_->cv.wait_until(lock, next);
    }
    return kS_OK;
  }

  HRESULT QueryStatus(HRESULT* status, std::int32_t* /*reserved*/) override {
    if (status == nullptr) return kE_POINTER;
    std::lock_guard lock(state_->mu);
    *status = state_->StatusLocked();
    return kS_OK;
  }

 private:
  ~Async() override = default;

  std::atomic<std::uint32_t> refs_{1};
  std::shared_ptr<State> state_;
};

std::shared_ptr<State> NewState(std::chrono::milliseconds pending, std::function<void()> on_cancel) {
  auto state = std::make_shared<State>();
  state->ends = Clock::now() + pending;
  state->on_cancel = std::move(on_cancel);
  return state;
}

}  // namespace

IVssAsync* NewAsync(std::chrono::milliseconds pending, HRESULT status, std::function<void()> on_cancel) {
  auto state = NewState(pending, std::move(on_cancel));
  state->status = status;
  return new Async(std::move(state));
}

IVssAsync* NewWorkAsync(std::chrono::milliseconds pending, std::function<HRESULT()> work,
                        std::function<void()> on_cancel) {
  auto state = NewState(pending, std::move(on_cancel));
  state->work_over = false;
  state->settled = false;
  std::thread(RunWork, state, std::move(work)).detach();
  return new Async(std::move(state));
}

}  // namespace platform::sim::vss
