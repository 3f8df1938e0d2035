// Waiting for a service or its process in the service manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/process.h"
#include "platform/service.h"
#include "testing/wait_for.h"

namespace platform::testing_fixture {

// Polls the service for up to 5 s until it reports `state`; a failed query or
// another final state fails the test. Returns the last status read.
inline service::ServiceStatus WaitForState(const service::Service& service, std::uint32_t state) {
  service::ServiceStatus status;
  const bool settled = testing_support::WaitFor(
      [&] {
        auto queried = service::QueryServiceStatus(service);
        EXPECT_TRUE(queried) << queried.error().Message();
        if (!queried) return true;  // no use asking again
        status = *queried;
        return status.current_state == state;
      },
      std::chrono::seconds(5));
  EXPECT_TRUE(settled && status.current_state == state)
      << "the service is in state " << status.current_state << ", not " << state << ", after up to 5 s";
  return status;
}

// Waits up to 5 s for the process `pid` to end (a process already gone is fine).
inline void WaitForExit(std::uint32_t pid) {
  auto process = process::OpenProcess(process::kSynchronize, pid);
  if (!process) return;
  EXPECT_EQ(process::WaitForSingleObject(*process, 5000).value_or(process::kWaitTimeout), process::kWaitObject0);
}

}  // namespace platform::testing_fixture
