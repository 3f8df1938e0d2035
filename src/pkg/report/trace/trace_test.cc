/*
 * Calls the four formatting methods through a Tracer reference and checks that each adds one line
 * to the captured log.
 */
#include "pkg/report/trace/trace.h"

#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "pkg/logger/logger.h"

namespace trace {
namespace {

TEST(LogTracerTest, EveryCallIsOneLogLine) {
  logger::Capture log;
  LogTracer tracer;
  Tracer& t = tracer;
  t.Println("Registering", "zarvoext.dll", 3);
  t.Errorln("failed:", errors::Error("Access is denied."));
  // Only {} is a placeholder for fmt, so %d stays as text.
  t.Printf("%d={}", 7);
  t.Errorf("{} => {}", "RegCreateKey", "denied");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Registering zarvoext.dll 3", "failed: Access is denied.",
                                                   "%d=7", "RegCreateKey => denied"}));
}

}  // namespace
}  // namespace trace
