/*
 * Runs the Python release server as a child process and talks to it over two pipes and two files
 * in a temporary folder. Start builds the command line, forks, and returns only once the child has
 * printed its port on standard output. The child's standard input is a pipe held open here, and
 * closing it is one of the two ways Terminate asks the child to end. Requests keeps no state: it
 * parses the log file afresh on each call, so it still works after Stop, until the destructor
 * deletes the folder.
 */
#include "fakes/release_server/release_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testing/wait_for.h"

namespace fakes {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// This has to be a full path, because execv does not search PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

// The names are the script's wire format and must match what release_server.py accepts. The switch
// has no default, so compilers that check enum switches can point out an enumerator without a
// name.
const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Serve: return "serve";
    case Fault::Status: return "status";
    case Fault::Redirect: return "redirect";
    case Fault::WrongBytes: return "wrong_bytes";
    case Fault::Truncate: return "truncate";
    case Fault::Stall: return "stall";
    case Fault::StallHeaders: return "stall_headers";
    case Fault::Endless: return "endless";
  }
  return "serve";
}

// Turns the rules into the JSON array passed as --script, leaving out fields at their empty state
// so that the script's own defaults apply. Optional fields are tested for presence and not for
// value: times = 0 or an empty body is still sent. A Stall rule for "/a" with times 1 gives
// [{"action":"stall","path":"/a","times":1}], and no rules give [].
std::string Script(const std::vector<FaultRule>& faults) {
  nlohmann::json rules = nlohmann::json::array();
  for (const FaultRule& f : faults) {
    nlohmann::json rule = {{"action", FaultName(f.action)}};
    if (!f.path.empty()) rule["path"] = f.path;
    if (!f.prefix.empty()) rule["prefix"] = f.prefix;
    if (f.times) rule["times"] = *f.times;
    if (f.delay_ms != 0) rule["delay_ms"] = f.delay_ms;
    if (f.body) rule["body"] = *f.body;
    if (f.status) rule["status"] = *f.status;
    if (!f.location.empty()) rule["location"] = f.location;
    if (f.send) rule["send"] = *f.send;
    rules.push_back(std::move(rule));
  }
  // dump() throws on strings that are not valid UTF-8, so a rule's body cannot carry arbitrary
  // binary content.
  return rules.dump();
}

// A file that cannot be opened reads as empty text, so callers need not check whether the child
// got as far as creating it.
std::string ReadAll(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the "PORT <n>" line from the server's output.
errors::Result<int> ReadPort(int fd) {
  std::string line;
  // One deadline covers all reads, so output that trickles in cannot extend the wait.
  const auto deadline = Clock::now() + kStartLimit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // This check also keeps a negative timeout from reaching poll, which would take it as waiting
    // forever.
    if (left.count() <= 0) return errors::Failf("no port announced within {} s", kStartLimit.count());
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file arrives only when no process holds the write end any more, which is why Start
    // closes its own copy first.
    if (n <= 0) return errors::Failf("it exited before announcing its port");
    line.append(buf, static_cast<std::size_t>(n));
  }
  int port = 0;
  if (std::sscanf(line.c_str(), "PORT %d", &port) != 1 || port <= 0) {
    return errors::Failf("unexpected first line {:?}", line.substr(0, line.find('\n')));
  }
  return port;
}

}  // namespace

errors::Result<std::unique_ptr<ReleaseServer>> ReleaseServer::Start(const ServerOptions& options) {
  // The constructor is private, so make_unique cannot be used. From here on each early return
  // destroys the object, and its destructor cleans up whatever was set so far.
  std::unique_ptr<ReleaseServer> server(new ReleaseServer());
  // Trailing slashes go because paths bring their own leading one: "/desktop/" becomes "/desktop",
  // and "/" becomes "".
  server->prefix_ = options.prefix;
  while (!server->prefix_.empty() && server->prefix_.back() == '/') server->prefix_.pop_back();

  std::string templ = (stdfs::temp_directory_path() / "release-server-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return errors::Failf("release server: cannot make a temporary folder: {}", std::strerror(errno));
  }
  server->dir_ = templ;
  const stdfs::path log = server->dir_ / "requests.jsonl";
  const stdfs::path err = server->dir_ / "server.err";

  std::vector<std::string> args = {kPython, "-B", ZARVO_RELEASE_SERVER_DIR "/release_server.py",
                                   "--exit-on-stdin-eof", "--log", log.string(), "--prefix", server->prefix_,
                                   "--script", Script(options.faults)};
  if (!options.tree.empty()) args.insert(args.end(), {"--root", options.tree.string()});
  if (options.gzip) args.emplace_back("--gzip");
  if (options.port != 0) args.insert(args.end(), {"--port", std::to_string(options.port)});
  // These pointers refer into the strings of args, so args must not change after this. Everything
  // is built before the fork because allocating in the child is not async-signal-safe.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec matters most for in[1]: a child holding the write end of its own standard input
  // would never see it close. The copies made by dup2 do not inherit the flag.
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return errors::Failf("release server: pipe: {}", std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return errors::Failf("release server: pipe: {}", std::strerror(errno));
  }
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // Without the file the child keeps the test's own standard error.
    if (err_fd >= 0) ::dup2(err_fd, 2);
    ::execv(kPython, argv.data());
    // This text lands in server.err, from where Start adds it to its error message.
    static const char kFailed[] = "release server: cannot run /usr/bin/python3\n";
    [[maybe_unused]] auto ignored = ::write(2, kFailed, sizeof kFailed - 1);
    ::_exit(127);
  }
  // The closes below may overwrite errno. Dropping out[1] here lets ReadPort notice a dead child
  // at once instead of waiting out its 10 s.
  const int fork_errno = errno;
  ::close(in[0]);
  ::close(out[1]);
  if (err_fd >= 0) ::close(err_fd);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return errors::Failf("release server: fork: {}", std::strerror(fork_errno));
  }
  // Set before the port is read, so that a failure below can end the child through Terminate.
  server->pid_ = pid;
  server->stdin_fd_ = in[1];

  auto port = ReadPort(out[0]);
  ::close(out[0]);
  if (!port) {
    // The child must be gone before its error output is read, or the text could be incomplete.
    // Terminate is used instead of Stop because the text goes into the returned error and need not
    // be printed too.
    server->Terminate();
    std::string said = ReadAll(err);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (said.find(" is taken: ") != std::string::npos) return errors::Failf("release server: {}", said);
    return errors::Failf("release server: {}{}{}", port.error().Message(), said.empty() ? "" : ": ", said);
  }
  server->port_ = *port;
  return server;
}

ReleaseServer::~ReleaseServer() {
  // Stop comes first, since it reads server.err from the folder removed below.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
}

std::string ReleaseServer::BaseUrl() const { return fmt::format("http://127.0.0.1:{}{}", port_, prefix_); }

std::string ReleaseServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

void ReleaseServer::Stop() {
  if (!Terminate()) return;
  const std::string said = ReadAll(dir_ / "server.err");
  if (!said.empty()) fmt::print(stderr, "release server said:\n{}", said);
}

bool ReleaseServer::Terminate() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child runs; its pid or -1 ends the wait. After 5 s SIGKILL
    // follows, which cannot be caught, so the blocking waitpid then returns.
    if (!testing_support::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, kStopLimit)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // A reaped pid may be reused by the system, so it must not be signalled again.
    pid_ = -1;
    return true;
  }
  return false;
}

errors::Result<std::vector<RecordedRequest>> ReleaseServer::Requests() const {
  std::vector<RecordedRequest> out;
  std::string text = ReadAll(dir_ / "requests.jsonl");
  // With "A\nB" only "A\n" stays; without any newline everything goes.
  text.erase(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);  // a line being written
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A missing key, a wrong type and malformed JSON all throw this exception family, and one bad
    // line fails the whole call.
    try {
      const nlohmann::json j = nlohmann::json::parse(line);
      RecordedRequest r;
      r.seq = j.at("seq").get<int>();
      r.method = j.at("method").get<std::string>();
      r.path = j.at("path").get<std::string>();
      r.headers = j.at("headers").get<std::map<std::string, std::string>>();
      r.action = j.at("action").get<std::string>();
      r.active = j.at("active").get<int>();
      r.start = j.at("start").get<double>();
      out.push_back(std::move(r));
    } catch (const nlohmann::json::exception& e) {
      return errors::Failf("release server: bad request record {:?}: {}", line, e.what());
    }
  }
  return out;
}

errors::Result<std::vector<RecordedRequest>> ReleaseServer::WaitForRequests(std::size_t n,
                                                                            std::chrono::milliseconds limit) const {
  errors::Result<std::vector<RecordedRequest>> requests;
  const auto arrived = [&] {
    requests = Requests();
    // A failed read also ends the wait, and its error is then returned through requests.
    return !requests || requests->size() >= n;
  };
  if (!testing_support::WaitFor(arrived, limit)) {
    return errors::Failf("release server: {} of {} requests after {} ms", requests->size(), n, limit.count());
  }
  return requests;
}

// Each request counts itself, so strictly sequential requests give 1 and an empty list gives 0.
int MaxActive(const std::vector<RecordedRequest>& requests) {
  int most = 0;
  for (const RecordedRequest& r : requests) most = std::max(most, r.active);
  return most;
}

}  // namespace fakes
