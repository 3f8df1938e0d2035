#include "pkg/crashreport/envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace crashreport {
namespace {

using Json = nlohmann::json;

Event Sample(Level level) {
  Event e;
  e.event_id = NewEventId();
  e.timestamp = std::chrono::system_clock::time_point(std::chrono::microseconds(1'786'039'030'123'456));
  e.severity = level;
  e.stack = {{"client.TavrilonClient.downloadFile", "src/client/download.cc", 40}, {"main", "src/main.cc", 3}};
  e.breadcrumbs = {{"zarvoupdate", "Donwload file: zarvod.exe", e.timestamp}};
  return e;
}

TEST(EnvelopeTest, ErrorReportListsTheCausesInnermostFirstWithTheStackOnTheOutermost) {
  Event e = Sample(Level::Error);
  e.error = errors::Error("FileHasIncorrectChecksum").Wrap("downloadFile");
  const Json j = Json::parse(EventJson(e, {"26.8.6.1", "zarvo-update", true}));
  EXPECT_EQ(j["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(j["timestamp"], "2026-08-06T17:57:10.123456Z");
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["release"], "26.8.6.1");
  EXPECT_EQ(j["environment"], "zarvo-update");
  const Json& values = j["exception"]["values"];
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]["value"], "FileHasIncorrectChecksum");
  EXPECT_FALSE(values[0].contains("stacktrace"));
  EXPECT_EQ(values[1]["value"], "downloadFile: FileHasIncorrectChecksum");
  const Json& frames = values[1]["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["function"], "main") << "oldest call first";
  EXPECT_EQ(frames[1]["function"], "client.TavrilonClient.downloadFile");
  EXPECT_EQ(frames[1]["lineno"], 40);
  const Json& crumbs = j["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0]["category"], "zarvoupdate");
  EXPECT_EQ(crumbs[0]["message"], "Donwload file: zarvod.exe");
}

TEST(EnvelopeTest, MessagesAndUnrecoverableErrorsHaveTheirOwnShape) {
  Event msg = Sample(Level::Info);
  msg.message = "all ok after fixing 2 missing or corrupt file(s)";
  Json j = Json::parse(EventJson(msg, {"1", "e", true}));
  EXPECT_EQ(j["level"], "info");
  EXPECT_EQ(j["message"]["formatted"], msg.message);
  EXPECT_EQ(j["threads"]["values"][0]["stacktrace"]["frames"].size(), 2u);
  EXPECT_FALSE(j.contains("exception"));

  Json plain = Json::parse(EventJson(msg, {"1", "e", false}));
  EXPECT_FALSE(plain.contains("threads")) << "no stack when stack traces are off";

  Event fatal = Sample(Level::Fatal);
  fatal.message = "bad \xff brand";
  j = Json::parse(EventJson(fatal, {"1", "e", true}));
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["exception"]["values"][0]["type"], "panic");
  EXPECT_EQ(j["exception"]["values"][0]["value"], "bad \xef\xbf\xbd brand");
}

TEST(EnvelopeTest, EnvelopeCarriesTheEventWithItsExactLength) {
  Event e = Sample(Level::Info);
  e.message = "h\u00e9llo";
  const std::string json = EventJson(e, {"1", "e", true});
  const std::string env = Envelope(e, json, e.timestamp);
  const std::size_t first = env.find('\n');
  const std::size_t second = env.find('\n', first + 1);
  const Json header = Json::parse(env.substr(0, first));
  const Json item = Json::parse(env.substr(first + 1, second - first - 1));
  EXPECT_EQ(header["event_id"], e.event_id);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"], json.size());
  EXPECT_EQ(env.substr(second + 1), json + "\n");
}

}  // namespace
}  // namespace crashreport
