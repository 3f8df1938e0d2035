// WaitForAsync against a recording IVssAsync: the time limit it passes, the
// status it reads, and the release on every way out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pkg/vss/async.h"

namespace vss {
namespace {

using namespace std::chrono_literals;
namespace pvss = platform::vss;

// An operation whose answers a test sets; it records the wait asked for and
// counts references instead of deleting itself.
class RecordingAsync final : public pvss::IVssAsync {
 public:
  // The defaults describe an operation that has finished without errors, so a test sets only the
  // answers it is about.
  HRESULT wait_result = platform::kS_OK;
  HRESULT query_result = platform::kS_OK;
  HRESULT status = pvss::kVSS_S_ASYNC_FINISHED;
  std::vector<std::uint32_t> waits;
  // One reference, which the VssAsync under test takes over. The object lives on the test's stack,
  // so Release counts down and deletes nothing.
  std::uint32_t refs = 1;

  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  HRESULT Cancel() override { return platform::kS_OK; }
  HRESULT Wait(std::uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    return wait_result;
  }
  HRESULT QueryStatus(HRESULT* out, std::int32_t*) override {
    // A failing query leaves the output alone, so code that ignored the failure would go on with
    // its own initial value.
    if (query_result == platform::kS_OK) *out = status;
    return query_result;
  }
};

TEST(WaitForAsyncTest, PassesWholeMillisecondsRoundedTowardsZero) {
  struct Case {
    std::chrono::nanoseconds limit;
    std::uint32_t ms;
  };
  // 999 us is less than one millisecond and gives 0, 1500 ms + 999 us gives 1500, and -1 s is
  // raised to 0 where a bare cast to unsigned would give a very long wait.
  for (const auto& c : std::vector<Case>{{5s, 5000}, {30s, 30000}, {999us, 0}, {1500ms + 999us, 1500}, {-1s, 0}}) {
    RecordingAsync async;
    EXPECT_TRUE(WaitForAsync(VssAsync(&async), c.limit));
    // Stops the test when no wait was recorded, since the next line reads the first element.
    ASSERT_EQ(async.waits.size(), 1u);
    EXPECT_EQ(async.waits[0], c.ms) << c.limit.count() << " ns";
  }
}

TEST(WaitForAsyncTest, AnythingButFinishedFailsAndTheOperationIsReleasedOnEveryWayOut) {
  struct Case {
    const char* name;
    HRESULT wait_result, query_result, status;
    std::string error;  // "" for success
  };
  // The rows depart from full success in one answer each. The storage failure has its top bit set
  // and so shows that the status is printed unsigned, and S_FALSE shows that a COM success code
  // other than S_OK counts as a failed wait.
  const std::vector<Case> cases = {
      {"finished", platform::kS_OK, platform::kS_OK, pvss::kVSS_S_ASYNC_FINISHED, ""},
      {"still pending", platform::kS_OK, platform::kS_OK, pvss::kVSS_S_ASYNC_PENDING, "Unknown status 271113"},
      {"cancelled", platform::kS_OK, platform::kS_OK, pvss::kVSS_S_ASYNC_CANCELLED, "Unknown status 271115"},
      {"operation failed", platform::kS_OK, platform::kS_OK, pvss::kVSS_E_INSUFFICIENT_STORAGE,
       "Unknown status 2147754783"},
      {"wait fails", platform::kE_FAIL, platform::kS_OK, pvss::kVSS_S_ASYNC_FINISHED,
       pvss::HResultMessage(platform::kE_FAIL)},
      {"wait gives S_FALSE", platform::kS_FALSE, platform::kS_OK, pvss::kVSS_S_ASYNC_FINISHED,
       pvss::HResultMessage(platform::kS_FALSE)},
      {"query fails", platform::kS_OK, pvss::kE_POINTER, pvss::kVSS_S_ASYNC_FINISHED,
       pvss::HResultMessage(pvss::kE_POINTER)},
  };
  for (const auto& c : cases) {
    RecordingAsync async;
    async.wait_result = c.wait_result;
    async.query_result = c.query_result;
    async.status = c.status;
    auto waited = WaitForAsync(VssAsync(&async), 20s);
    // A successful result has no error to read, so it is turned into the empty text first.
    EXPECT_EQ(waited ? std::string() : waited.error().Message(), c.error) << c.name;
    // Exactly one release brings the count from 1 to 0; a second would wrap it round to
    // 4294967295, and a missing one would leave 1.
    EXPECT_EQ(async.refs, 0u) << c.name;
  }
}

TEST(VssAsyncTest, EmptyHolderReleasesNothingAndRefusesOperations) {
  VssAsync empty;
  EXPECT_EQ(empty.Release(), 0u);
  // The panic arrives as a C++ exception, so the test can catch it.
  EXPECT_THROW((void)empty.Wait(1), errors::Panic);
}

}  // namespace
}  // namespace vss
