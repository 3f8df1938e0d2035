/*
 * Runs the real reporter against a local HTTP sink and checks the requests that arrive, then
 * checks the process-wide shorthands with a Recorder. Sending happens on another thread, so the
 * tests call Flush, or wait on the sink, before they read its records. Time limits are set so that
 * a stalled or unreachable service still ends the test soon.
 */
#include "pkg/crashreport/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/http_sink/http_sink.h"
#include "pkg/crashreport/recorder.h"
#include "pkg/network/httputil/client.h"

using namespace std::chrono_literals;

// A step of the program that reports its failure.
namespace verify {
// Staying out of line keeps this function as a frame of its own in the captured stack, where the
// first test looks for it by name.
[[gnu::noinline]] void VerifyAndRepair(crashreport::Reporter& r) {
  r.AddBreadcrumb("zarvoupdate", "found 2 missing or corrupt file(s)");
  r.CaptureException(errors::Error("FileHasIncorrectChecksum").Wrap("repair"));
}
}  // namespace verify

namespace crashreport {
namespace {

using fakes::HttpSink;
using nlohmann::json;

Options OptionsFor(const HttpSink& sink) {
  return Options{.dsn = fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/17", sink.Port()),
                 .release = "26.8.6.1",
                 .environment = "zarvo-update",
                 .send_limit = 2s};
}

TEST(ServiceReporterTest, ReportsArriveAsEnvelopesWithTheirBreadcrumbs) {
  auto sink = HttpSink::Start(HttpSink::Kind::Crash);
  ASSERT_TRUE(sink) << sink.error().Message();
  auto reporter = Init(OptionsFor(**sink));
  ASSERT_TRUE(reporter) << reporter.error().Message();
  (*reporter)->AddBreadcrumb("zarvoupdate", "Donwload file: zarvod.exe");
  verify::VerifyAndRepair(**reporter);
  (*reporter)->CaptureMessage("all ok after fixing 2 missing or corrupt file(s)");
  EXPECT_TRUE((*reporter)->Flush(5s));

  auto records = (*sink)->Records();
  ASSERT_EQ(records.size(), 2u);
  for (const json& r : records) {
    ASSERT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["project"], "17");
    EXPECT_EQ(r["headers"]["content-type"], "application/x-sentry-envelope");
    EXPECT_EQ(r["auth"]["sentry_key"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r["auth"]["sentry_version"], "7");
    const json& items = r["envelope"]["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["header"]["type"], "event");
    EXPECT_EQ(items[0]["payload"]["event_id"], r["envelope"]["header"]["event_id"]);
    EXPECT_EQ(items[0]["payload"]["release"], "26.8.6.1");
    EXPECT_EQ(items[0]["payload"]["environment"], "zarvo-update");
  }
  // One worker sends in queue order, so the error is record 0 and the message record 1.
  const json& error = records[0]["envelope"]["items"][0]["payload"];
  EXPECT_EQ(error["level"], "error");
  // Wrap puts its context in front of the inner message, and the outermost error is the last of
  // the values.
  EXPECT_EQ(error["exception"]["values"].back()["value"], "repair: FileHasIncorrectChecksum");
  EXPECT_EQ(error["exception"]["values"].back()["stacktrace"]["frames"].back()["function"],
            "verify.VerifyAndRepair")
      << "the innermost frame is the reporting step";
  const json& crumbs = error["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["message"], "Donwload file: zarvod.exe");
  EXPECT_EQ(crumbs[1]["category"], "zarvoupdate");
  EXPECT_EQ(crumbs[1]["message"], "found 2 missing or corrupt file(s)");

  const json& message = records[1]["envelope"]["items"][0]["payload"];
  EXPECT_EQ(message["level"], "info");
  EXPECT_EQ(message["message"]["formatted"], "all ok after fixing 2 missing or corrupt file(s)");
  EXPECT_EQ(message["breadcrumbs"]["values"].size(), 2u) << "breadcrumbs travel with every later report";
}

TEST(ServiceReporterTest, OnlyTheMostRecentBreadcrumbsAreKept) {
  auto sink = HttpSink::Start(HttpSink::Kind::Crash);
  ASSERT_TRUE(sink);
  Options options = OptionsFor(**sink);
  options.max_breadcrumbs = 3;
  auto reporter = Init(options);
  ASSERT_TRUE(reporter);
  // Five breadcrumbs against a limit of 3: 0 and 1 are pushed out, and 2, 3 and 4 remain, oldest
  // first.
  for (int i = 0; i < 5; ++i) (*reporter)->AddBreadcrumb("zarvoupdate", fmt::format("crumb {}", i));
  (*reporter)->CaptureUnrecoverable("Unknown brand");
  ASSERT_TRUE((*reporter)->Flush(5s));
  auto records = (*sink)->Records();
  ASSERT_EQ(records.size(), 1u);
  const json& payload = records[0]["envelope"]["items"][0]["payload"];
  EXPECT_EQ(payload["level"], "fatal");
  // An unrecoverable error arrives as an exception value, unlike the text given to CaptureMessage.
  EXPECT_EQ(payload["exception"]["values"][0]["value"], "Unknown brand");
  const json& crumbs = payload["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0]["message"], "crumb 2");
  EXPECT_EQ(crumbs[2]["message"], "crumb 4");
}

TEST(ServiceReporterTest, FlushKeepsItsLimitWhenTheServiceDoesNotAnswer) {
  auto sink = HttpSink::Start(HttpSink::Kind::Crash, {.stall_all = true});
  ASSERT_TRUE(sink);
  Options options = OptionsFor(**sink);
  options.send_limit = 30s;  // the flush, not the send limit, must end the wait
  auto reporter = Init(options);
  ASSERT_TRUE(reporter);
  (*reporter)->CaptureMessage("Running as system, attempting to install as current user");
  const auto start = std::chrono::steady_clock::now();
  // The stalled sink keeps the worker inside its send, so busy_ stays set and the flush runs out
  // its 300 ms.
  EXPECT_FALSE((*reporter)->Flush(300ms));
  // The bound is far above 300 ms to allow for a slow machine, yet well below the 30 s send limit,
  // so it still shows which limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The request did reach the sink although no answer came, so the reset below interrupts a send
  // that is under way.
  EXPECT_EQ((*sink)->WaitForRecords(1).size(), 1u);
  const auto closing = std::chrono::steady_clock::now();
  reporter->reset();  // abandons the send in progress
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
}

TEST(ServiceReporterTest, ServiceThatCannotBeReachedLosesTheReportQuietly) {
  // Nothing is expected to listen on port 1, so the send fails. Its limit of 1 s lies below the
  // flush's 3 s, so even a connection attempt that hangs is given up in time.
  auto reporter = Init(Options{.dsn = "http://key@127.0.0.1:1/1", .send_limit = 1s});
  ASSERT_TRUE(reporter);
  (*reporter)->CaptureException(errors::Error("boom"));
  // True means that the queue is empty, not that the report arrived: a failed send counts as done.
  EXPECT_TRUE((*reporter)->Flush(3s));
}

TEST(InitTest, EmptyDsnDisablesReportingAndABadOneFails) {
  auto disabled = Init(Options{});
  ASSERT_TRUE(disabled);
  (*disabled)->CaptureMessage("dropped");
  EXPECT_TRUE((*disabled)->Flush(0ms));

  auto bad = Init(Options{.dsn = "https://reports.example/1"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("invalid DSN: no public key"));
}

TEST(CurrentTest, ShorthandsGoToTheInstalledReporter) {
  auto recorder = std::make_shared<Recorder>();
  SetCurrent(recorder);
  AddBreadcrumb("zarvoupdate", "ReDownload: Missing file a.dll");
  CaptureException(errors::Error("x"));
  CaptureMessage("m");
  CaptureUnrecoverable("u");
  EXPECT_TRUE(Flush(2s));
  // Puts the disabled reporter back, so later tests in this process do not report into this
  // recorder. The local pointer keeps the recorder alive for the checks below.
  SetCurrent(nullptr);
  CaptureMessage("after");  // dropped by the disabled reporter

  ASSERT_EQ(recorder->Breadcrumbs().size(), 1u);
  EXPECT_EQ(recorder->Breadcrumbs()[0].message, "ReDownload: Missing file a.dll");
  EXPECT_EQ(recorder->Exceptions().size(), 1u);
  // The message sent after the reset must not show up here.
  EXPECT_EQ(recorder->Messages(), std::vector<std::string>{"m"});
  EXPECT_EQ(recorder->Unrecoverables(), std::vector<std::string>{"u"});
  EXPECT_EQ(recorder->Flushes(), 1);
}

}  // namespace
}  // namespace crashreport
