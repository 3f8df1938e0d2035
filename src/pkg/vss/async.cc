// IVssAsync operations and the bounded wait for one.
#include <algorithm>
#include <limits>

#include "pkg/vss/async.h"
#include "pkg/vss/internal.h"

namespace vss {

namespace {

// Hands the pointer back so that check and call fit in one expression. A moved-from holder is
// empty too and panics here.
platform::vss::IVssAsync* Checked(platform::vss::IVssAsync* async) {
  if (async == nullptr) errors::Panicf("vss: operation on an empty IVssAsync");
  return async;
}

}  // namespace

VssAsync& VssAsync::operator=(VssAsync&& other) noexcept {
  // Without this test, a self-move would release the reference that is to be kept.
  if (this != &other) {
    (void)Release();
    async_ = std::exchange(other.async_, nullptr);
  }
  return *this;
}

errors::Status VssAsync::Wait(std::uint32_t milliseconds) {
  return internal::CheckHr(Checked(async_)->Wait(milliseconds));
}

errors::Result<HRESULT> VssAsync::QueryStatus() {
  HRESULT status = 0;
  if (auto ok = internal::CheckHr(Checked(async_)->QueryStatus(&status, nullptr)); !ok) {
    return errors::Fail(ok.error());
  }
  return status;
}

errors::Status VssAsync::Cancel() { return internal::CheckHr(Checked(async_)->Cancel()); }

std::uint32_t VssAsync::Release() {
  if (async_ == nullptr) return 0;
  // The member is cleared before the interface's Release runs, so a second call or the destructor
  // finds null and does nothing.
  return std::exchange(async_, nullptr)->Release();
}

errors::Status WaitForAsync(VssAsync async, std::chrono::nanoseconds limit) {
  // Whole milliseconds, rounded towards zero; no negative waits.
  const auto ms = std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(), 0,
                                           std::numeric_limits<std::uint32_t>::max());
  // Success here does not mean that the operation finished: Wait also returns S_OK when the time
  // runs out, which is why the status is read next.
  if (auto waited = async.Wait(static_cast<std::uint32_t>(ms)); !waited) return waited;
  ZARVO_ASSIGN_OR_RETURN(auto status, async.QueryStatus());
  if (status != platform::vss::kVSS_S_ASYNC_FINISHED) {
    // The cast prints a failure HRESULT, which is negative as a signed number, in its unsigned
    // form, such as 2147754783.
    return errors::Failf("Unknown status {}", static_cast<std::uint32_t>(status));
  }
  return {};
  // `async` is released as it goes out of scope, on every way out.
}

}  // namespace vss
