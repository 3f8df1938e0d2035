// The stand-in release server for tests: release_server.py (beside this file)
// run by /usr/bin/python3 on 127.0.0.1 with a port of the system's choice, or
// a fixed one (the programs' built-in address, builtin_ports.h).
// It serves a static tree made by the release fixture (tools/release-fixture)
// and, for the paths a test names, answers with faults instead. It records
// every request it receives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace fakes {

// How the server answers a request that a FaultRule matches.
enum class Fault {
  Serve,         // 200 with the content (404 "not found" when there is none)
  Status,        // `status` (default 500), the content as body (none: the status's reason)
  Redirect,      // `status` (default 302) with Location `location` and an empty body
  WrongBytes,    // 200 with content of the right length, every byte altered
  Truncate,      // Content-Length of the whole content, only `send` bytes (default half), then close
  Stall,         // read the request, send nothing until the client hangs up
  StallHeaders,  // send status line and headers (with the content's length), then nothing
  Endless,       // 200 without Content-Length and a body of zeros that never ends
};

// One rule of the server's script. Rules are tried in order; the first that
// matches a request's path (below the prefix, without query) answers it.
// "The content" is `body` when given, else the tree's file for the path.
struct FaultRule {
  std::string path;    // this exact path ("/download/data/<sha256>"), or
  std::string prefix;  // every path that begins so; both empty: every path
  Fault action = Fault::Serve;
  std::optional<int> times;         // answer this many requests, then pass over the rule
  int delay_ms = 0;                 // wait this long before answering
  std::optional<std::string> body;  // the content, in place of the tree's file
  std::optional<int> status;
  std::string location;             // for kRedirect (required there)
  std::optional<std::int64_t> send; // for kTruncate
};

struct ServerOptions {
  std::filesystem::path tree;  // the static tree; empty: none (every unmatched path is 404)
  std::string prefix;          // URL path the tree is served below, e.g. "/desktop"; "" for the root
  std::vector<FaultRule> faults;
  bool gzip = false;  // gzip whole answers for clients that accept it
  int port = 0;       // the port to listen on; 0: one of the system's choice
};

// One request as the server recorded it on arrival, before answering.
struct RecordedRequest {
  int seq = 0;  // 1, 2, ... in order of arrival
  std::string method;
  std::string path;  // as sent, prefix and query included
  std::map<std::string, std::string> headers;  // names in lower case
  std::string action;  // the Fault it got ("serve", "stall", ...), as named in release_server.py
  int active = 0;      // requests in progress at its arrival, itself included
  double start = 0;    // seconds since the server started
};

class ReleaseServer {
 public:
  // Starts the server and waits until it listens. Fails with "release server:
  // <reason>" when the program cannot be started, or exits (a bad script
  // included; its error output is in the message) or does not announce its
  // port within 10 s. A fixed port that is taken fails with "release server:
  // 127.0.0.1:<port> is taken: Address already in use".
  [[nodiscard]] static errors::Result<std::unique_ptr<ReleaseServer>> Start(const ServerOptions& options);

  // Stops the server (see Stop) and removes its record.
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // "http://127.0.0.1:<port><prefix>": the release server's base address.
  [[nodiscard]] std::string BaseUrl() const;
  // BaseUrl() followed by `path` ("/list/winbuilds/kestrune/release").
  [[nodiscard]] std::string Url(std::string_view path) const;

  // The requests recorded so far, oldest first. Fails when the record cannot
  // be read or holds a line that is not a request record.
  [[nodiscard]] errors::Result<std::vector<RecordedRequest>> Requests() const;
  // Waits up to `limit` until at least `n` requests are recorded; returns
  // them. Fails like Requests, or with "release server: <m> of <n> requests
  // after <limit>" when fewer arrived.
  [[nodiscard]] errors::Result<std::vector<RecordedRequest>> WaitForRequests(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Ends the server process (connections in progress are cut) and waits for
  // it; writes what it printed on its error output, if anything, to this
  // process's standard error. Calling it again does nothing.
  void Stop();

 private:
  ReleaseServer() = default;
  // Ends and reaps the process; false when there was none (any more).
  bool Terminate();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // the server exits when this closes, also when the test dies
  int port_ = 0;
  std::string prefix_;
  std::filesystem::path dir_;  // the request record and the server's error output
};

// The most requests that were in progress at once.
[[nodiscard]] int MaxActive(const std::vector<RecordedRequest>& requests);

}  // namespace fakes
