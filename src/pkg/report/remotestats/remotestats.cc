/*
 * Builds event records and posts them as JSON over HTTP. New fills the template's fixed fields
 * once, and Duration copies them into an event with its own start time and stack. CheckError, Tag
 * and Count then change that event, and Commit names it, serialises it and sends it. A template
 * and its events share one constant Sender, and so one HTTP client and one send limit.
 */
#include "pkg/report/remotestats/remotestats.h"

#include "buildinfo/buildinfo.h"
#include "events/callstack.h"
#include "pkg/durationtext/durationtext.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "pkg/network/httputil/url.h"

namespace remotestats {
namespace {

// Frames of this class are the reporting machinery, not the step.
constexpr std::string_view kMachinery = "remotestats.Stats.";

}  // namespace

// Owned jointly by the template and the events copied from it, so an event can still send after
// its template is gone.
struct Stats::Sender {
  std::shared_ptr<httputil::Client> client;
  std::string user_agent;
  std::chrono::milliseconds limit;
};

BuildValues Built() {
  return BuildValues{buildinfo::kVersion, buildinfo::kSourceRevision, buildinfo::kExecutableName,
                     buildinfo::kEventServer};
}

Stats Stats::New() { return New(Built(), httputil::NewHttpClient()); }

Stats Stats::New(const BuildValues& values, std::shared_ptr<httputil::Client> client,
                 std::chrono::milliseconds send_limit) {
  Stats s;
  s.sender_ = std::make_shared<const Sender>(Sender{
      std::move(client), fmt::format("Zarvocloud Desktop v{} {}", values.version_string, values.executable),
      send_limit});
  s.server_url_ = fmt::format("{}/remotelog/events", values.remote_stats_server_addr);
  s.d_.prefix = values.executable;
  s.d_.version = values.version_string;
  s.d_.gitsha = values.git_sha_string;
  s.d_.platform = "windows";
  s.d_.executable = values.executable;
  return s;
}

const std::string& Stats::UserAgent() const { return sender_->user_agent; }

Stats Stats::Duration() const {
  // err_ is not copied, so the new event starts without an error whatever this object has
  // recorded.
  Stats s;
  s.sender_ = sender_;
  s.server_url_ = server_url_;
  s.d_ = d_;
  s.duration_ = true;
  s.start_ = std::chrono::steady_clock::now();
  s.d_.stack = events::CaptureStack({kMachinery});
  return s;
}

errors::Error Stats::CheckError(errors::Error err) {
  RecordError(err);
  return err;
}

errors::Status Stats::CheckError(errors::Status status) {
  if (!status) RecordError(status.error());
  return status;
}

// A later error replaces an earlier one. The stack is taken again so that its first frame is the
// place where the step failed, not where it began.
void Stats::RecordError(const errors::Error& err) {
  err_ = err;
  d_.stack = events::CaptureStack({kMachinery});
}

void Stats::Tag(std::string tag) { d_.tags.push_back(std::move(tag)); }

void Stats::Count(std::int64_t n) { d_.count += n; }

void Stats::CommitIfError() {
  if (err_) Commit();
}

void Stats::Commit() {
  if (d_.stack.empty()) {
    d_.name = "unknown";
  } else {
    const std::string& fn = d_.stack.front().function;
    // Only the part up to the first dot is cut: "client.TavrilonClient.GetApplicationMetadata"
    // gives "TavrilonClient.GetApplicationMetadata". A function without a dot keeps its whole
    // name.
    const std::size_t dot = fn.find('.');
    d_.name = dot == std::string::npos ? fn : fn.substr(dot + 1);
  }
  if (err_) d_.error = err_->Message();
  if (duration_) d_.duration = durationtext::FormatDuration(std::chrono::steady_clock::now() - start_);

  if (auto url = httputil::ParseUrl(server_url_); !url) {
    logger::Printf("could not create stats request {}", url.error());
    return;
  }
  httputil::Request req{.method = "POST",
                        .url = server_url_,
                        .headers = {{"Content-Type", "application/json"}, {"User-Agent", sender_->user_agent}},
                        .body = d_.ToJson(),
                        .time_limit = sender_->limit};
  // The handler accepts whatever response arrives, so an HTTP status such as 500 is not logged as
  // a failed send.
  auto sent = sender_->client->Do(req, [](const httputil::Response&, std::string_view) -> errors::Status {
    return {};  // the answer is not read
  });
  if (!sent) logger::Printf("error sending stats {} {}", server_url_, sent.error());
}

}  // namespace remotestats
