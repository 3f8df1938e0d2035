// Waiting for a service or its process in the service manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/process.h"
#include "platform/service.h"

namespace platform::testing_fixture {

// Polls the service for up to 5 s until it reports `state`; a failed query or
// another final state fails the test. Returns the last status read.
inline service::ServiceStatus WaitForState(const service::Service& service, std::uint32_t state) {
  service::ServiceStatus status;
  for (int i = 0; i < 500; ++i) {
    auto queried = service::QueryServiceStatus(service);
    EXPECT_TRUE(queried) << queried.error().Message();
    if (!queried) break;
    status = *queried;
    if (status.current_state == state) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status.current_state, state);
  return status;
}

// Waits up to 5 s for the process `pid` to end (a process already gone is fine).
inline void WaitForExit(std::uint32_t pid) {
  auto process = process::OpenProcess(process::kSynchronize, pid);
  if (!process) return;
  EXPECT_EQ(process::WaitForSingleObject(*process, 5000).value_or(process::kWaitTimeout), process::kWaitObject0);
}

}  // namespace platform::testing_fixture
