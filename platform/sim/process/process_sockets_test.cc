/*
 * Checks the socket owner lookups against real loopback connections. One test forks a child as the
 * client, so that the two ends belong to different processes, and asks for the owner of each end,
 * with an IPv4 and then a dual-stack client. The other shows that a bare listener is found as a
 * listener but not as a peer.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/process.h"

namespace platform::process {
namespace {

// The port of the socket's own end, or of the remote end when `peer` is set, in host byte order; 0
// when the call fails.
std::uint16_t PortOf(int fd, bool peer) {
  // Large enough for either address family; the family filled in decides which layout is read
  // below.
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
           : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)) {
    return 0;
  }
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A listener on 127.0.0.1 with a port of the system's choosing.
int ListenOnLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

// Connects to 127.0.0.1:`port` over IPv4 or as a dual-stack IPv6 socket
// (through the mapped address).
int Connect(std::uint16_t port, bool ipv6) {
  if (!ipv6) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? fd : -1;
  }
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? fd : -1;
}

// The client end is held by a child process, the server end by this one: each
// end is found with its own owner.
TEST(LoopbackPeerPidTest, EachEndOfAConnectionIsFoundWithItsOwner) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "dual-stack IPv6 client" : "IPv4 client");
    int listener = ListenOnLoopback();
    ASSERT_GE(listener, 0);
    // Read before the fork, so that the child knows where to connect.
    const std::uint16_t server_port = PortOf(listener, false);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Connects, then holds the connection until the server end closes.
      int fd = Connect(server_port, ipv6);
      if (fd < 0) ::_exit(1);
      char byte = 0;
      (void)!::read(fd, &byte, 1);
      ::_exit(0);
    }
    // Accepted after the fork, so this process alone holds the server end. An earlier accept would
    // have left a copy in the child too.
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const std::uint16_t client_port = PortOf(accepted, true);

    // The first argument is the asker's own port, the second the port of the end whose owner is
    // wanted; swapping them below finds the server end.
    auto client = GetLoopbackPeerPid(server_port, client_port);
    ASSERT_TRUE(client) << client.error().Message();
    EXPECT_EQ(*client, static_cast<std::uint32_t>(child));
    auto server = GetLoopbackPeerPid(client_port, server_port);
    ASSERT_TRUE(server) << server.error().Message();
    EXPECT_EQ(*server, GetCurrentProcessId()) << "seen from the client, this process owns the peer";

    // Flipping the lowest bit always gives a different port: 50000 becomes 50001, and 50001
    // becomes 50000.
    auto unknown = GetLoopbackPeerPid(server_port, static_cast<std::uint16_t>(client_port ^ 1));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Code().value_or(0), kErrorNotFound);

    ::close(accepted);
    ::close(listener);
    // Closing the accepted socket ends the child's read, so this wait returns; exit code 1 would
    // mean that its connect failed.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(LoopbackPeerPidTest, ListenerAloneIsNoConnection) {
  int listener = ListenOnLoopback();
  ASSERT_GE(listener, 0);
  const std::uint16_t port = PortOf(listener, false);
  // No connection comes from port 0, so the search ends without an inode, which must surface as an
  // error and not as pid 0.
  auto found = GetLoopbackPeerPid(port, 0);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Code().value_or(0), kErrorNotFound);
  // Finding the same socket as a listener shows that the tables were readable and the miss above
  // was a real one.
  EXPECT_EQ(GetLoopbackListenerPid(port).value_or(0), GetCurrentProcessId());
  ::close(listener);
}

}  // namespace
}  // namespace platform::process
