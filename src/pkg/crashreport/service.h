// The reporter that sends to the crash-report service over the program's HTTP
// stack: reports are queued and sent one at a time by a background thread as
// envelopes (POST <dsn base>/api/<project>/envelope/ with X-Sentry-Auth).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "pkg/crashreport/reporter.h"
#include "base/errors/errors.h"

namespace httputil {
class Client;
}

namespace crashreport {

struct Options {
  std::string dsn;  // empty: reporting is disabled
  std::string release;
  std::string environment;
  bool attach_stacktrace = true;
  // The HTTP client to send with; nullptr: one made by httputil::NewHttpClient.
  std::shared_ptr<httputil::Client> client;
  // How long one report may take to send before it is given up.
  std::chrono::milliseconds send_limit{5000};
  // The most recent breadcrumbs kept.
  std::size_t max_breadcrumbs = 30;
  // Reports waiting to be sent; a report that finds the queue full is dropped.
  std::size_t queue_size = 30;
};

// A reporter for these options: the disabled one for an empty DSN. Fails with
// ParseDsn's error when the DSN cannot be read. Touches no network.
[[nodiscard]] errors::Result<std::shared_ptr<Reporter>> Init(Options options);

}  // namespace crashreport
