/*
 * Runs small steps, written the way the program uses the reporter, and checks the event each one
 * posts. The namespaces and function names of these steps are part of the expected data, because
 * an event takes its name from the captured stack. StatsTest reads back what a local sink
 * received, while the StatsSendTest cases use addresses or a sink that make the send fail and
 * check the log instead. Each logger::Capture is created before the step runs, so that it sees the
 * lines the step writes.
 */
#include "pkg/report/remotestats/remotestats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/durationtext/durationtext.h"
#include "fakes/http_sink/http_sink.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"

using namespace std::chrono_literals;

// Steps of the program, as they use the reporter.
namespace client {

// Set by the failing step and read by the test, which compares it with the line number in the
// first stack frame.
int failing_line = 0;

struct TavrilonClient {
  remotestats::Stats* stats;

  // Inlining is turned off so that the step keeps a frame of its own, which the checks of the
  // event's name and first frame rely on.
  [[gnu::noinline]] errors::Status GetApplicationMetadata(bool fail) const {
    auto ev = stats->Duration();
    errors::Status result;
    if (fail) {
      // The assignment and the CheckError call must stay on one source line. Splitting them would
      // make __LINE__ differ from the line captured in the stack.
      failing_line = __LINE__; result = ev.CheckError(errors::Status(errors::Fail(errors::Error("Invalid response from server: 500; for url: x"))));  // NOLINT
    }
    ev.CommitIfError();
    return result;
  }
};

// Goes through the template overload of CheckError for Result<T>, whose own frame must not show up
// as the first one.
[[gnu::noinline]] errors::Result<int> Download(remotestats::Stats& stats) {
  auto ev = stats.Duration();
  auto result = ev.CheckError(errors::Result<int>(errors::Fail(errors::Error("FileHasIncorrectChecksum"))));
  ev.CommitIfError();
  return result;
}

}  // namespace client

namespace tasks {

// Uses Commit rather than CommitIfError, so the event is sent although no error was recorded. The
// two Count calls add up to 3.
[[gnu::noinline]] void ensureAllSystemTasks(remotestats::Stats& stats) {
  auto ev = stats.Duration();
  ev.Count(2);
  ev.Count(1);
  ev.Tag("newversion");
  ev.Commit();
}

}  // namespace tasks

namespace remotestats {
namespace {

using fakes::HttpSink;

// Only the server address varies between tests; the fixed values are the ones the expected user
// agent and record fields spell out.
BuildValues Values(std::string addr) {
  return BuildValues{"26.08.06.175710", "0123456789abcdef0123456789abcdef01234567", "KestruneUpdate.exe",
                     std::move(addr)};
}

class StatsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use sink_ without
  // checking it.
  void SetUp() override {
    auto started = HttpSink::Start(HttpSink::Kind::Events);
    ASSERT_TRUE(started) << started.error().Message();
    sink_ = std::move(*started);
  }
  std::unique_ptr<HttpSink> sink_;
};

// No event is taken from the template, so the fields that describe a step must still be empty. The
// address is only formatted, not contacted.
TEST(StatsTemplateTest, TemplateHoldsTheBuildValuesAndNothingElse) {
  Stats stats = Stats::New(Values("https://events.example"), httputil::NewHttpClient());
  EXPECT_EQ(stats.ServerUrl(), "https://events.example/remotelog/events");
  EXPECT_EQ(stats.UserAgent(), "Zarvocloud Desktop v26.08.06.175710 KestruneUpdate.exe");
  const events::Message& d = stats.Record();
  EXPECT_EQ(d.prefix, "KestruneUpdate.exe");
  EXPECT_EQ(d.version, "26.08.06.175710");
  EXPECT_EQ(d.gitsha, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(d.platform, "windows");
  EXPECT_EQ(d.executable, "KestruneUpdate.exe");
  EXPECT_TRUE(d.name.empty() && d.stack.empty() && d.tags.empty() && d.count == 0 && d.duration.empty() &&
              d.error.empty());
}

TEST_F(StatsTest, FailingStepSendsItsNameErrorAndStackAsExactJson) {
  Stats stats = Stats::New(Values(sink_->Url()), httputil::NewHttpClient());
  client::TavrilonClient tc{&stats};
  auto result = tc.GetApplicationMetadata(true);
  ASSERT_FALSE(result);

  auto records = sink_->Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["headers"]["user-agent"], "Zarvocloud Desktop v26.08.06.175710 KestruneUpdate.exe");
  const auto& ev = r["json"];
  EXPECT_EQ(ev["Name"], "TavrilonClient.GetApplicationMetadata");
  EXPECT_EQ(ev["Error"], "Invalid response from server: 500; for url: x");
  ASSERT_TRUE(ev["Stack"].is_array() && !ev["Stack"].empty());
  EXPECT_EQ(ev["Stack"][0]["Function"], "client.TavrilonClient.GetApplicationMetadata");
  EXPECT_EQ(ev["Stack"][0]["File"], "src/pkg/report/remotestats/remotestats_test.cc");
  EXPECT_EQ(ev["Stack"][0]["Line"], client::failing_line) << "the stack is taken again at CheckError";
  // The record carries a bounded stack of at most ten frames.
  EXPECT_LE(ev["Stack"].size(), 10u);
  EXPECT_TRUE(durationtext::ParseDuration(ev["Duration"].get<std::string>()));
  // Tags and Count were not set by this step, and such fields are left out of the JSON rather than
  // sent empty or as zero.
  EXPECT_FALSE(ev.contains("Tags"));
  EXPECT_FALSE(ev.contains("Count"));

  // The body is the record's one-blank indented JSON, byte for byte.
  auto parsed = events::Message::FromJson(r["body"].get<std::string>());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(r["body"], parsed->ToJson());
  // The 14 characters are the brace, the line break, one blank, the quoted key of 8, the colon, a
  // blank and the opening quote.
  EXPECT_EQ(r["body"].get<std::string>().substr(0, 14), "{\n \"Prefix\": \"");
}

TEST_F(StatsTest, FailedResultIsRecordedWithTheStepAsFirstFrame) {
  Stats stats = Stats::New(Values(sink_->Url()), httputil::NewHttpClient());
  EXPECT_FALSE(client::Download(stats));
  auto records = sink_->Records();
  ASSERT_EQ(records.size(), 1u);
  // The frame's function is "client.Download", and the name drops everything up to the first dot.
  EXPECT_EQ(records[0]["json"]["Name"], "Download");
  EXPECT_EQ(records[0]["json"]["Error"], "FileHasIncorrectChecksum");
}

TEST_F(StatsTest, SucceedingStepSendsOnlyWhenItCommitsAlways) {
  Stats stats = Stats::New(Values(sink_->Url()), httputil::NewHttpClient());
  client::TavrilonClient tc{&stats};
  ASSERT_TRUE(tc.GetApplicationMetadata(false));
  EXPECT_TRUE(sink_->Records().empty()) << "CommitIfError without an error sends nothing";

  tasks::ensureAllSystemTasks(stats);
  auto records = sink_->Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& ev = records[0]["json"];
  EXPECT_EQ(ev["Name"], "ensureAllSystemTasks");
  EXPECT_EQ(ev["Count"], 3);
  EXPECT_EQ(ev["Tags"], nlohmann::json::array({"newversion"}));
  EXPECT_FALSE(ev.contains("Error"));
}

TEST(StatsSendTest, UnreachableServerIsLoggedOncePerEventAndTheStepGoesOn) {
  // Nothing is expected to listen on port 1, so the send fails without needing a sink.
  Stats stats = Stats::New(Values("http://127.0.0.1:1"), httputil::NewHttpClient());
  client::TavrilonClient tc{&stats};
  logger::Capture log;
  EXPECT_FALSE(tc.GetApplicationMetadata(true));
  EXPECT_FALSE(tc.GetApplicationMetadata(true));
  auto lines = log.Lines();
  // Two failing steps give two lines: each event is tried and logged by itself, and the steps
  // still return their own error.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("error sending stats http://127.0.0.1:1/remotelog/events Post "));
}

TEST_F(StatsTest, HttpErrorStatusIsNotReported) {
  // The address makes the sink answer 500 ("/status/500", the rest a query).
  Stats stats = Stats::New(Values(sink_->Url("/status/500?rest=")), httputil::NewHttpClient());
  logger::Capture log;
  tasks::ensureAllSystemTasks(stats);
  EXPECT_EQ(sink_->Records().size(), 1u);
  // An answer with status 500 still counts as a completed send, so nothing is logged.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(StatsSendTest, UnusableAddressIsLoggedAsARequestThatCannotBeBuilt) {
  Stats stats = Stats::New(Values("not a url"), httputil::NewHttpClient());
  logger::Capture log;
  tasks::ensureAllSystemTasks(stats);
  // Commit returns as soon as the address fails to parse, so there is one line and no second one
  // about sending.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_THAT(log.Lines()[0], ::testing::StartsWith("could not create stats request parse \"not a url/remotelog/events\""));
}

TEST(StatsSendTest, StalledServerHoldsTheStepOnlyForTheSendLimit) {
  auto sink = HttpSink::Start(HttpSink::Kind::Events, {.stall_all = true});
  ASSERT_TRUE(sink);
  // The limit of 400 ms is far below the default of 5000 ms, so the check against kSendLimit tells
  // them apart and still leaves room for a slow machine.
  Stats stats = Stats::New(Values((*sink)->Url()), httputil::NewHttpClient(), 400ms);
  logger::Capture log;
  const auto start = std::chrono::steady_clock::now();
  tasks::ensureAllSystemTasks(stats);
  // The sink never answers, so returning at all shows a limit ended the send;
  // returning before the default limit shows it was the one given.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSendLimit);
  // The request reached the sink (which may record it after the send gave up).
  EXPECT_EQ((*sink)->WaitForRecords(1).size(), 1u);
  EXPECT_TRUE(log.Contains("error sending stats"));
}

}  // namespace
}  // namespace remotestats
