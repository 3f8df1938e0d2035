// Asynchronous operations of the Volume Shadow Copy service (IVssAsync).
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/errors/errors.h"
#include "platform/vss.h"

namespace vss {

using HRESULT = platform::HRESULT;

// Holds one reference to an IVssAsync and releases it when destroyed.
// Calling an operation on an empty holder is a broken precondition (Panic).
class VssAsync {
 public:
  VssAsync() = default;
  // Takes over one reference of `async` (null: an empty holder).
  explicit VssAsync(platform::vss::IVssAsync* async) : async_(async) {}
  VssAsync(VssAsync&& other) noexcept : async_(std::exchange(other.async_, nullptr)) {}
  VssAsync& operator=(VssAsync&& other) noexcept;
  VssAsync(const VssAsync&) = delete;
  VssAsync& operator=(const VssAsync&) = delete;
  ~VssAsync() { (void)Release(); }

  // Waits until the operation ends or `milliseconds` pass (0xFFFFFFFF: no
  // limit). Failure: the error carrying the HRESULT.
  [[nodiscard]] errors::Status Wait(std::uint32_t milliseconds);
  // The operation's status (VSS_S_ASYNC_PENDING, _FINISHED, _CANCELLED or its
  // failure HRESULT). Failure of the query: the error carrying the HRESULT.
  [[nodiscard]] errors::Result<HRESULT> QueryStatus();
  // Cancels a pending operation. Failure: the error carrying the HRESULT.
  [[nodiscard]] errors::Status Cancel();
  // Drops the reference now; returns the count left (0 for an empty holder).
  std::uint32_t Release();

  [[nodiscard]] platform::vss::IVssAsync* get() const { return async_; }

 private:
  platform::vss::IVssAsync* async_ = nullptr;
};

// Waits for the operation at most `limit` (passed to Wait in whole
// milliseconds, rounded towards zero), then reads its status. A finished
// operation is success; any other status gives "Unknown status %d" with the
// status as unsigned decimal (271113 while still pending); a failing Wait or
// QueryStatus gives its error. The operation is released on every way out;
// one that is still pending is not cancelled.
[[nodiscard]] errors::Status WaitForAsync(VssAsync async, std::chrono::nanoseconds limit);

}  // namespace vss
