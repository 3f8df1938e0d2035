// Remote event reporting. Every step takes an event of its own from the
// process-wide template (`Duration`), records its error (`CheckError`), tags
// and a count, and sends it when it ends (`Commit`, or `CommitIfError` to send
// only failures). Each event is one HTTP POST of the JSON record, sent
// synchronously on the step's thread; a failure to send is only logged, never
// the step's failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "events/message.h"
#include "base/errors/errors.h"

namespace httputil {
class Client;
}

namespace remotestats {

// Values fixed when the program is built.
struct BuildValues {
  std::string version_string;          // the program's version text
  std::string git_sha_string;           // the source revision
  std::string executable;             // the executable's name
  std::string remote_stats_server_addr;  // the event server's base address, no trailing '/'
};

// This build's values.
[[nodiscard]] BuildValues Built();

// How long one event may take to send before it is given up.
inline constexpr std::chrono::milliseconds kSendLimit{5000};

class Stats {
 public:
  // The process-wide template over this build's values, sending with an HTTP
  // client of its own made by `httputil::NewHttpClient`. Touches no network.
  [[nodiscard]] static Stats New();
  // The template over `values`, sending with `client`, each send bounded by
  // `send_limit`. The record has Prefix, Version, Gitsha, Platform ("windows")
  // and Executable filled; the address is "<addr>/remotelog/events"; the user
  // agent is "Zarvocloud Desktop v<version> <executable>".
  [[nodiscard]] static Stats New(const BuildValues& values, std::shared_ptr<httputil::Client> client,
                                 std::chrono::milliseconds send_limit = kSendLimit);

  // A new event for one step: a copy of the template's record and address
  // that reports its elapsed time from now, with the call stack starting at
  // the function that called `Duration`.
  [[nodiscard]] Stats Duration() const;

  // Records `err` and captures the stack again here (first frame: the caller);
  // returns `err` unchanged so that a step can return through it.
  errors::Error CheckError(errors::Error err);
  // The same for a result: only a failure is recorded.
  errors::Status CheckError(errors::Status status);
  // (Kept out of line so that its frame is known as the reporter's.)
  template <typename T>
  [[gnu::noinline]] errors::Result<T> CheckError(errors::Result<T> result) {
    if (!result) RecordError(result.error());
    return result;
  }

  // Appends a tag.
  void Tag(std::string tag);
  // Adds `n` to the count.
  void Count(std::int64_t n);

  // Completes the record (Name from the first frame, Error, Duration) and
  // sends it. Failures are logged: "could not create stats request <error>"
  // or "error sending stats <address> <error>". The answer is not looked at.
  void Commit();
  // `Commit`, only when an error was recorded.
  void CommitIfError();

  [[nodiscard]] const events::Message& Record() const { return d_; }
  [[nodiscard]] const std::string& ServerUrl() const { return server_url_; }
  [[nodiscard]] const std::string& UserAgent() const;

 private:
  struct Sender;
  Stats() = default;
  [[gnu::noinline]] void RecordError(const errors::Error& err);

  std::shared_ptr<const Sender> sender_;
  std::string server_url_;
  bool duration_ = false;
  std::chrono::steady_clock::time_point start_;
  std::optional<errors::Error> err_;
  events::Message d_;
};

}  // namespace remotestats
