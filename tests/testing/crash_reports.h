// The reports whole-program runs send to the crash-report stand-in at the
// built-in DSN's address (fakes::HttpSink, Kind::Crash), for tests registered
// with BUILTIN_PORTS.
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/http_sink/http_sink.h"

namespace testing_support {

// What one report to the crash-report service says: its level, and its
// message or its error's text (the outermost of its chain).
struct CrashReport {
  std::string level;
  std::string text;
  auto operator<=>(const CrashReport&) const = default;
};

inline void PrintTo(const CrashReport& report, std::ostream* os) { *os << report.level << ": " << report.text; }

// The reports the crash-report stand-in received (at least `at_least` when
// they come within 20 s), sorted, each checked to be a valid envelope for the
// built-in project with this build's release and the updater's environment.
inline std::vector<CrashReport> CrashReports(const fakes::HttpSink& sink, std::size_t at_least) {
  auto project = fakes::BuiltinCrashServer();
  std::vector<CrashReport> reports;
  for (const auto& record : sink.WaitForRecords(at_least, std::chrono::seconds(20))) {
    EXPECT_FALSE(record.contains("error")) << record.dump();
    if (!record.contains("envelope")) continue;
    EXPECT_EQ("/" + record.value("project", ""), project ? project->path : "") << record.dump();
    for (const auto& item : record["envelope"]["items"]) {
      const auto& event = item["payload"];
      if (!event.is_object()) continue;
      EXPECT_EQ(event.value("release", ""), buildinfo::kVersion);
      EXPECT_EQ(event.value("environment", ""), "zarvo-update");
      const std::string text = event.contains("exception")
                                   ? event["exception"]["values"].back().value("value", "")
                                   : event.value(nlohmann::json::json_pointer("/message/formatted"), std::string());
      reports.push_back({event.value("level", ""), text});
    }
  }
  std::sort(reports.begin(), reports.end());
  return reports;
}

// The crash-report stand-in at the built-in DSN's address.
inline std::unique_ptr<fakes::HttpSink> StartCrashSink() {
  auto address = fakes::BuiltinCrashServer();
  EXPECT_TRUE(address) << address.error().Message();
  if (!address) return nullptr;
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Crash, {.port = address->port});
  EXPECT_TRUE(sink) << sink.error().Message();
  return sink ? std::move(*sink) : nullptr;
}

}  // namespace testing_support
