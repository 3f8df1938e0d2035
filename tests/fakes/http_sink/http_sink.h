// Starts one of the loopback HTTP sinks (Python programs beside this file) for
// a test, and reads what it recorded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/errors.h"

namespace fakes {

class HttpSink {
 public:
  enum class Kind {
    Plain,   // records requests; fault paths (see recording_server.py)
    Events,  // the remote event server
    Crash,   // the crash-report service's envelope endpoint
  };
  struct Options {
    bool stall_all = false;  // record every request, never answer
    std::string tls_cert;    // PEM files: serve HTTPS with this certificate
    std::string tls_key;
    int port = 0;  // the port to listen on; 0: one of the system's choice
  };

  // Starts the sink on 127.0.0.1 and waits until it listens. Fails when the
  // program cannot be started or does not announce its port within 10 s (with
  // what it wrote on its error output); a fixed port that is taken fails with
  // "127.0.0.1:<port> is taken: Address already in use".
  [[nodiscard]] static errors::Result<std::unique_ptr<HttpSink>> Start(Kind kind, Options options);
  [[nodiscard]] static errors::Result<std::unique_ptr<HttpSink>> Start(Kind kind) {
    return Start(kind, Options{});
  }

  // Stops the program and removes its record.
  ~HttpSink();
  HttpSink(const HttpSink&) = delete;
  HttpSink& operator=(const HttpSink&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
  [[nodiscard]] std::string Url(std::string_view path = "") const;

  // The requests recorded so far, oldest first.
  [[nodiscard]] std::vector<nlohmann::json> Records() const;
  // Waits up to `limit` until at least `n` requests are recorded; returns them.
  [[nodiscard]] std::vector<nlohmann::json> WaitForRecords(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  HttpSink() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string dir_;
  std::string record_;
};

}  // namespace fakes
