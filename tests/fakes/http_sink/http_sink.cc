/*
 * Runs a Python HTTP server as a child process and hands its port and recorded requests to a test.
 * Start creates a temporary directory, spawns the script with its standard output on a pipe and
 * blocks until the port line arrives there. From then on parent and child share just the record
 * file: the child writes JSON lines, and Records rereads the file from the start at each call. The
 * destructor ends the child before it deletes the directory.
 */
#include "fakes/http_sink/http_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/wait_for.h"

extern char** environ;

namespace fakes {
namespace {

const char* ScriptName(HttpSink::Kind kind) {
  switch (kind) {
    case HttpSink::Kind::Events: return "event_sink.py";
    case HttpSink::Kind::Crash: return "crash_sink.py";
    case HttpSink::Kind::Plain: break;
  }
  return "recording_server.py";
}

// Reads the "PORT <n>" line from the sink's standard output.
errors::Result<int> ReadPort(int fd) {
  // Output may arrive in pieces, such as "PORT 87" and then "65\n", so text grows until it holds a
  // newline. The deadline is fixed once, so a slow trickle of output can't extend the 10 s.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return errors::Fail(errors::Error("the sink did not announce its port"));
    }
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // read() gives 0 once no process holds the pipe's write end. That is why Start closes its own
    // copy before calling this; otherwise a dead child would look like a silent one until the
    // deadline.
    if (n <= 0) return errors::Fail(errors::Error("the sink ended before announcing its port"));
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.rfind("PORT ", 0) != 0) return errors::Failf("unexpected sink output: {}", text);
  // Skips the 5 characters of "PORT "; atoi stops at the newline.
  return std::atoi(text.c_str() + 5);
}

}  // namespace

errors::Result<std::unique_ptr<HttpSink>> HttpSink::Start(Kind kind, Options options) {
  // Held by the unique_ptr from the start, so an early return below runs the destructor, which
  // cleans up whatever exists by then.
  std::unique_ptr<HttpSink> sink(new HttpSink());
  char tmpl[] = "/tmp/zarvo-http-sink-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return errors::Fail(errors::Error("mkdtemp failed"));
  sink->dir_ = tmpl;
  sink->record_ = sink->dir_ + "/requests.jsonl";

  int out[2];
  if (::pipe(out) != 0) return errors::Fail(errors::Error("pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: the write end must become standard output before
  // both original pipe descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string err = sink->dir_ + "/sink.err";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const std::string script = std::string(ZARVO_HTTP_SINK_DIR) + "/" + ScriptName(kind);
  std::vector<std::string> args = {"/usr/bin/python3", script, "--record", sink->record_};
  if (options.stall_all) args.emplace_back("--stall");
  if (options.port != 0) args.insert(args.end(), {"--port", std::to_string(options.port)});
  if (!options.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", options.tls_cert, "--tls-key", options.tls_key});
    sink->tls_ = true;
  }
  // These pointers lead into the strings of args, so args must not change between here and the
  // spawn. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&sink->pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    // After a failed spawn the pid is unspecified; -1 keeps the destructor from signalling or
    // waiting for some process.
    sink->pid_ = -1;
    return errors::Failf("could not start {}", script);
  }
  auto port = ReadPort(out[0]);
  ::close(out[0]);
  if (!port) {
    std::string said;
    // Must be read before returning, since the destructor deletes the directory that holds this
    // file.
    std::getline(std::ifstream(err), said);  // the reason, when the sink gave one
    // Passed on without the "did not announce" prefix, so callers can compare the whole message.
    if (said.find(" is taken: ") != std::string::npos) return errors::Fail(errors::Error(said));
    if (said.empty()) return errors::Fail(port.error());
    return errors::Failf("{}: {}", port.error().Message(), said);
  }
  sink->port_ = *port;
  return sink;
}

HttpSink::~HttpSink() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has stopped writing before its directory goes.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string HttpSink::Url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

std::vector<nlohmann::json> HttpSink::Records() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that is not valid JSON becomes a discarded value, which still
    // counts as a record.
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

std::vector<nlohmann::json> HttpSink::WaitForRecords(std::size_t n, std::chrono::milliseconds limit) const {
  std::vector<nlohmann::json> records;
  // Leaves its latest reading in records, so after a timeout the caller still gets what had
  // arrived.
  const auto arrived = [&] {
    records = Records();
    return records.size() >= n;
  };
  (void)testing_support::WaitFor(arrived, limit);  // fewer records are the caller's to judge
  return records;
}

}  // namespace fakes
