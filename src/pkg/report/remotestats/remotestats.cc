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

struct Stats::Sender {
  std::shared_ptr<httputil::Client> client;
  std::string userAgent;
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
      std::move(client), fmt::format("Zarvocloud Desktop v{} {}", values.VersionString, values.Executable),
      send_limit});
  s.serverUrl_ = fmt::format("{}/remotelog/events", values.RemoteStatsServerAddr);
  s.d_.Prefix = values.Executable;
  s.d_.Version = values.VersionString;
  s.d_.Gitsha = values.GitShaString;
  s.d_.Platform = "windows";
  s.d_.Executable = values.Executable;
  return s;
}

const std::string& Stats::UserAgent() const { return sender_->userAgent; }

Stats Stats::Duration() const {
  Stats s;
  s.sender_ = sender_;
  s.serverUrl_ = serverUrl_;
  s.d_ = d_;
  s.duration_ = true;
  s.start_ = std::chrono::steady_clock::now();
  s.d_.Stack = events::CaptureStack({kMachinery});
  return s;
}

errors::Error Stats::CheckError(errors::Error err) {
  recordError(err);
  return err;
}

errors::Status Stats::CheckError(errors::Status status) {
  if (!status) recordError(status.error());
  return status;
}

void Stats::recordError(const errors::Error& err) {
  err_ = err;
  d_.Stack = events::CaptureStack({kMachinery});
}

void Stats::Tag(std::string tag) { d_.Tags.push_back(std::move(tag)); }

void Stats::Count(std::int64_t n) { d_.Count += n; }

void Stats::Commit() { commit(); }

void Stats::CommitIfError() {
  if (err_) commit();
}

void Stats::commit() {
  if (d_.Stack.empty()) {
    d_.Name = "unknown";
  } else {
    const std::string& fn = d_.Stack.front().Function;
    const std::size_t dot = fn.find('.');
    d_.Name = dot == std::string::npos ? fn : fn.substr(dot + 1);
  }
  if (err_) d_.Error = err_->Message();
  if (duration_) d_.Duration = durationtext::FormatDuration(std::chrono::steady_clock::now() - start_);

  if (auto url = httputil::ParseUrl(serverUrl_); !url) {
    logger::Printf("could not create stats request {}", url.error());
    return;
  }
  httputil::Request req{.Method = "POST",
                        .Url = serverUrl_,
                        .Headers = {{"Content-Type", "application/json"}, {"User-Agent", sender_->userAgent}},
                        .Body = d_.ToJson(),
                        .TimeLimit = sender_->limit};
  auto sent = sender_->client->Do(req, [](const httputil::Response&, std::string_view) -> errors::Status {
    return {};  // the answer is not read
  });
  if (!sent) logger::Printf("error sending stats {} {}", serverUrl_, sent.error());
}

}  // namespace remotestats
