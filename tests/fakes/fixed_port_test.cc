// Stand-in servers on fixed loopback ports: the programs' built-in addresses,
// and a clear refusal when a port is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "fakes/builtin_ports.h"
#include "fakes/http_sink/http_sink.h"
#include "fakes/release_server/http_fetch.h"
#include "fakes/release_server/release_server.h"

namespace fakes {
namespace {

// Two tables: addresses that must parse to a port and path, and addresses that must fail with "no
// port in " followed by the address itself.
TEST(BuiltinPortsTest, AddressesGiveTheirPortAndPath) {
  struct Case {
    const char* url;
    int port;
    const char* path;
  };
  for (const Case& c : {Case{"http://127.0.0.1:8765", 8765, ""}, Case{"http://zarvo@127.0.0.1:8767/1", 8767, "/1"},
                        Case{"https://host:443/a/b", 443, "/a/b"}, Case{"http://[::1]:80/", 80, "/"}}) {
    auto got = ParseAddress(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error().Message();
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->path, c.path) << c.url;
  }
  for (const char* url : {"http://127.0.0.1", "127.0.0.1:80", "http://host:0", "http://host:65536", "http://host:8a/x",
                          "http://host:/x", "http://user@host/x:80"}) {
    auto got = ParseAddress(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().Message(), std::string("no port in ") + url);
  }
}

// The servers a whole-program run talks to, where the programs look for them.
TEST(BuiltinPortsTest, ServersListenAtTheProgramsBuiltInAddresses) {
  auto release = BuiltinReleaseServer();
  auto events = BuiltinEventServer();
  auto crash = BuiltinCrashServer();
  // The three addresses are dereferenced below, so the test stops here when one did not parse.
  ASSERT_TRUE(release && events && crash);

  // Port and prefix come from the parsed address, so BaseUrl() equals the built-in string just
  // when parsing and composing agree.
  auto server = ReleaseServer::Start({.prefix = release->path, .faults = {{.path = "/ping", .body = "pong"}},
                                      .port = release->port});
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_EQ(server->get()->BaseUrl(), buildinfo::kReleaseServer);
  EXPECT_EQ(Fetch(std::string(buildinfo::kReleaseServer) + "/ping").body, "pong");

  auto event_sink = HttpSink::Start(HttpSink::Kind::Events, {.port = events->port});
  ASSERT_TRUE(event_sink) << event_sink.error().Message();
  auto crash_sink = HttpSink::Start(HttpSink::Kind::Crash, {.port = crash->port});
  ASSERT_TRUE(crash_sink) << crash_sink.error().Message();
  EXPECT_EQ(Fetch(std::string(buildinfo::kEventServer) + "/remotelog/events").status, 200);
  // The sink is another process that writes its record to a file, so the test waits for the record
  // instead of reading once.
  EXPECT_EQ(event_sink->get()->WaitForRecords(1).size(), 1u);
  EXPECT_EQ(crash_sink->get()->Port(), crash->port);
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
class TakenPort {
 public:
  // The address is zeroed and sin_port stays 0, which makes bind() pick a free port.
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // getsockname() overwrites addr with the port really bound. If a step fails, port_ stays 0,
    // which the test checks before using it.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~TakenPort() { ::close(fd_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  [[nodiscard]] int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(FixedPortTest, TakenPortIsRefusedClearly) {
  // Must outlive the attempts below: its destructor frees the port.
  TakenPort taken;
  ASSERT_NE(taken.Port(), 0);
  const std::string why = "127.0.0.1:" + std::to_string(taken.Port()) + " is taken: Address already in use";

  auto server = ReleaseServer::Start({.port = taken.Port()});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Message(), "release server: " + why);

  // The sinks report the bare reason, while the release server puts its own name in front.
  for (auto kind : {HttpSink::Kind::Plain, HttpSink::Kind::Events, HttpSink::Kind::Crash}) {
    auto sink = HttpSink::Start(kind, {.port = taken.Port()});
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().Message(), why);
  }
}

}  // namespace
}  // namespace fakes
