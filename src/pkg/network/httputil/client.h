// The HTTP client of the program, over libcurl.
//
// A Client may be used by any number of threads at once: every request runs
// on its own curl handle, and finished handles wait in the client's idle pool
// with their open connection (at most 100 in all and 20 per host) for the next
// request to the same host. New connections are opened by the client's dial
// function; curl does the HTTP and the TLS (with peer and host verification).
// Bodies stream: a request's body is handed to the caller piece by piece.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/network/httputil/dial.h"

namespace httputil {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // A bound on the whole request, redirects included; nullopt: none.
  std::optional<std::chrono::milliseconds> time_limit;
  // When set and it turns true, the request is abandoned.
  const std::atomic<bool>* cancel = nullptr;
};

struct Response {
  long status = 0;
  std::string url;  // the URL that gave this response (after redirects)
};

struct BufferedResponse {
  long status = 0;
  std::string url;
  std::string body;
};

// Receives the final response's body as it arrives, with the response's
// status. An error stops the transfer; `Do` then returns that error unchanged.
using BodySink = std::function<errors::Status(const Response& response, std::string_view chunk)>;

// Connection and transfer bounds that keep a stalled server from holding a
// run: a connect (the dial and the TLS handshake together) gives up after
// `ConnectTimeout` (zero: after 300 s); a transfer slower than
// `LowSpeedBytes` per second for `LowSpeedTime` is abandoned.
struct Limits {
  std::chrono::milliseconds connect_timeout{30000};
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  // Certificates (PEM) to trust instead of the system's; empty: the system's.
  std::string ca_file;
};

// How many finished connections the client keeps for reuse.
struct IdleLimits {
  std::size_t max_idle = 100;
  std::size_t max_idle_per_host = 20;
};

// The proxy for a request URL; nullopt for a direct connection.
using ProxyFunc = std::function<std::optional<std::string>(std::string_view url)>;

class Client {
 public:
  Client(DialFunc dial, ProxyFunc proxy, Limits limits = {}, IdleLimits idle = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request, following up to 10 redirects (a 301, 302 or 303 turns
  // a POST into a GET without body; 307 and 308 keep method and body), and
  // hands the final response's body to `sink`. Any HTTP status is a response,
  // not a failure. Fails with `<Method> "<url>": <cause>` when the URL is not
  // an http(s) URL, the connection cannot be made (the dial function's error),
  // TLS fails, a time limit or the low-speed rule ends the transfer, or the
  // request is cancelled; with `sink`'s own error unchanged when it gave one.
  // The URL (after redirects: one the server named) is quoted by quote::Quote.
  [[nodiscard]] errors::Result<Response> Do(const Request& request, const BodySink& sink) const;

  // `Do`, keeping the body in memory. Fails as `Do` does, and with
  // `<Method> "<url>": response body larger than <max_body> bytes`.
  [[nodiscard]] errors::Result<BufferedResponse> DoBuffered(const Request& request,
                                                           std::size_t max_body) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The recipe for every HTTP client of the program: direct connections (the
// process-wide proxy manager, which is empty), connections through a
// sequential dialer over `DefaultDialOptions` that first adds one to the
// process-wide dial count, at most 100 idle connections in all and 20 per
// host. No overall time limit: callers bound a request with its `TimeLimit`.
// The first call also starts the connection-count log when it is asked for.
[[nodiscard]] std::shared_ptr<Client> NewHttpClient(Limits limits = {});

// A text quoted from a response body for an error message: at most 512
// bytes, control characters as blanks, bytes that are not UTF-8 as '?', and
// "..." when it was cut.
[[nodiscard]] std::string ErrorText(std::string_view body);

}  // namespace httputil
