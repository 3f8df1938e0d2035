/*
 * Exercises the platform::net layer against real loopback sockets and a scratch machine: address
 * text, name lookup, connecting, handle ownership and the mapping of Unix socket paths.
 * Connections go through two calls, BeginConnect to start and AwaitConnect to wait, which
 * ConnectLoopback joins into one; the unanswered case makes the calls itself to look at the state
 * in between. Failures are checked by their Windows code and mostly by message too, while the
 * state of a socket is read straight from its descriptor with fcntl.
 */
#include "platform/net.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fakes/silent_listener/silent_listener.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// The handle is a host file descriptor here, so fcntl and close work on it. The number is only
// borrowed: the socket still owns it.
int FdOf(const Socket& socket) { return static_cast<int>(socket.Handle()); }

// Connects to 127.0.0.1:`port`, waiting as long as the connect takes (up to
// a wide limit): the socket once made, else the failure.
Result<Socket> ConnectLoopback(std::uint16_t port) {
  auto connecting = BeginConnect(*InetPton("127.0.0.1"), port);
  if (!connecting) return errors::Fail(connecting.error());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Skipped when BeginConnect has already connected. Otherwise each wait lasts up to 100 ms and
  // the deadline is checked between waits, so the 30 s limit allows about 300 rounds.
  while (!connecting->connected && std::chrono::steady_clock::now() < deadline) {
    auto done = AwaitConnect(connecting->socket, 100ms);
    if (!done) return errors::Fail(done.error());
    connecting->connected = *done;
  }
  if (!connecting->connected) return errors::Failf("no end to the connect to port {}", port);
  // A member of a local is not moved implicitly on return, so ownership is handed over by hand.
  return std::move(connecting->socket);
}

TEST(InetTextTest, AddressesAreReadAndWrittenInEitherForm) {
  struct Case {
    const char* text;
    bool valid;
    AddressFamily family;
    const char* written;  // the text form of what was read
  };
  const Case cases[] = {
      {"127.0.0.1", true, AddressFamily::Inet, "127.0.0.1"},
      {"::1", true, AddressFamily::Inet6, "::1"},
      {"2001:DB8:0:0::7", true, AddressFamily::Inet6, "2001:db8::7"},
      {"::ffff:192.0.2.7", true, AddressFamily::Inet6, "::ffff:192.0.2.7"},
      {"256.0.0.1", false, AddressFamily::Inet, ""},
      {"example.test", false, AddressFamily::Inet, ""},
      {"", false, AddressFamily::Inet, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = InetPton(c.text);
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(address->family, c.family);
    EXPECT_EQ(InetNtop(*address), c.written);
  }
  // An IPv4 address fills the first four bytes in written order; the other twelve must be zero, as
  // the short initializer leaves them.
  EXPECT_EQ(InetPton("10.1.2.3")->bytes, (std::array<std::uint8_t, 16>{10, 1, 2, 3}));
}

TEST(GetAddrInfoTest, GivesTheAddressesOfANameOrAWindowsResolverError) {
  auto literal = GetAddrInfo("127.0.0.1");
  ASSERT_TRUE(literal) << literal.error().Message();
  // The whole vector is compared, so a literal must give exactly one address, without repeats.
  EXPECT_EQ(*literal, std::vector<InetAddress>{*InetPton("127.0.0.1")});

  auto local = GetAddrInfo("localhost");
  ASSERT_TRUE(local) << local.error().Message();
  // Hosts differ in whether localhost is IPv4, IPv6 or both, so one loopback address of either
  // family is enough.
  EXPECT_TRUE(std::any_of(local->begin(), local->end(), [](const InetAddress& a) {
    return a == *InetPton("127.0.0.1") || a == *InetPton("::1");
  }));

  auto nothing = GetAddrInfo("");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Code(), kWsaHostNotFound);
  EXPECT_EQ(nothing.error().Message(), "getaddrinfo: No such host is known.");
}

TEST(ConnectTest, RefusedConnectFailsWithTheWindowsSocketError) {
  // Port 1 on the loopback: nothing listens there.
  auto refused = ConnectLoopback(1);
  ASSERT_FALSE(refused);
  // The refusal may surface in BeginConnect or in AwaitConnect; ConnectLoopback passes on either
  // error, so the test does not depend on which.
  EXPECT_EQ(refused.error().Code(), kWsaEConnRefused);
  EXPECT_EQ(refused.error().Message(),
            "connectex: No connection could be made because the target machine actively refused it.");
}

TEST(ConnectTest, MadeConnectionIsBackInBlockingMode) {
  // Port 0 lets the system pick a free port, which LocalPort then reads back.
  auto listening = fakes::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error().Message();
  auto socket = ConnectLoopback(fakes::LocalPort(*listening));
  ASSERT_TRUE(socket) << socket.error().Message();
  // If fcntl itself failed, its -1 has every bit set and the check would fail as well.
  EXPECT_EQ(fcntl(FdOf(*socket), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fakes::PeerIP(*socket), "127.0.0.1");
}

TEST(ConnectTest, UnansweredConnectIsStillUnderWayAfterTheWait) {
  auto silent = fakes::SilentListener::Start();
  ASSERT_TRUE(silent) << silent.error().Message();
  auto connecting = BeginConnect(*InetPton("127.0.0.1"), (*silent)->Port());
  ASSERT_TRUE(connecting) << connecting.error().Message();
  ASSERT_FALSE(connecting->connected);
  auto done = AwaitConnect(connecting->socket, 200ms);
  // Running out of time is not an error: the result holds a value, and that value is false.
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(*done);
}

TEST(SocketTest, ClosesItsHandleUnlessReleased) {
  auto listening = fakes::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error().Message();
  const std::uint16_t port = fakes::LocalPort(*listening);

  int closed_fd = -1;
  {
    auto socket = ConnectLoopback(port);
    ASSERT_TRUE(socket) << socket.error().Message();
    closed_fd = FdOf(*socket);
  }
  // This must come before the next connect, which could be given the same descriptor number and
  // make it look open.
  EXPECT_EQ(fcntl(closed_fd, F_GETFD), -1) << "destroyed: closed";

  auto socket = ConnectLoopback(port);
  ASSERT_TRUE(socket) << socket.error().Message();
  // After the release the socket is overwritten with an empty one. Had it kept the descriptor,
  // that assignment would close it and the last check would fail.
  const int released = static_cast<int>(socket->Release());
  EXPECT_FALSE(socket->IsValid());
  *socket = Socket();
  EXPECT_NE(fcntl(released, F_GETFD), -1) << "released: still open";
  ::close(released);
}

TEST(UnixSocketAddressTest, MachinePathsReachTheirHostFileAndOthersAreRefused) {
  testing_support::ScratchMachine machine;
  machine.WriteFile("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss", "{}");
  const std::string socket = machine.Host("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss.sock").string();
  struct Case {
    std::string path;
    std::string address;  // empty: refused
    std::uint32_t code = 0;
  };
  // The last path has a file name of 125 characters, more than the 108 bytes Linux allows for a
  // socket address, so it is refused although its drive exists.
  const Case cases[] = {
      {"C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss.sock", socket},
      {"c:/programdata/ZARVO/ServiceDiscovery/vss.sock", socket},  // existing names in any case
      {"\\\\?\\C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss.sock", socket},
      {"vss.sock", machine.Host("C:\\Windows\\System32\\vss.sock").string()},  // the current folder
      {"Q:\\vss.sock", "", platform::kErrorPathNotFound},
      {"C:\\" + std::string(120, 'x') + ".sock", "", kWsaEInval},
  };
  for (const auto& c : cases) {
    auto address = UnixSocketAddress(c.path);
    if (c.address.empty()) {
      ASSERT_FALSE(address) << c.path;
      EXPECT_EQ(address.error().Code(), c.code) << c.path << ": " << address.error().Message();
    } else {
      ASSERT_TRUE(address) << c.path << ": " << address.error().Message();
      EXPECT_EQ(*address, c.address) << c.path;
    }
  }
  EXPECT_EQ(UnixSocketAddress("C:\\" + std::string(120, 'x')).error().Message(),
            "connect: An invalid argument was supplied.");
}

}  // namespace
}  // namespace platform::net
