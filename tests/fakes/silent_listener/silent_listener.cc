#include "fakes/silent_listener/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace fakes {
namespace {

using platform::net::Socket;

// A connect to a listener whose queue has room completes at once on the
// loopback; one that has not completed after this long was dropped.
constexpr int kAnswerWaitMs = 1000;
constexpr std::size_t kMaxQueued = 64;

errors::Result<sockaddr_in> LoopbackAddress(std::string_view ip, std::uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  if (inet_pton(AF_INET, std::string(ip).c_str(), &sin.sin_addr) != 1) {
    return errors::Failf("{} is not an IPv4 address", ip);
  }
  return sin;
}

errors::Error SocketFailure(std::string_view call) {
  return errors::Errorf("{}: {}", call, std::strerror(errno));
}

int FdOf(const Socket& socket) { return static_cast<int>(socket.Handle()); }

// A host socket taken over as a Socket (an invalid one when `fd` is negative).
Socket adopt(int fd) {
  return fd < 0 ? Socket() : Socket(static_cast<platform::net::SocketHandle>(fd));
}

}  // namespace

errors::Result<Socket> Listen(std::string_view ip, std::uint16_t port, int backlog) {
  ZARVO_ASSIGN_OR_RETURN(auto addr, LoopbackAddress(ip, port));
  Socket socket = adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.IsValid()) return errors::Fail(SocketFailure("socket"));
  if (::bind(FdOf(socket), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return errors::Fail(SocketFailure(fmt::format("bind {}:{}", ip, port)));
  }
  if (::listen(FdOf(socket), backlog) != 0) return errors::Fail(SocketFailure("listen"));
  return socket;
}

std::uint16_t LocalPort(const Socket& socket) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(FdOf(socket), reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
  return ntohs(sin.sin_port);
}

std::string PeerIP(const Socket& socket) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getpeername(FdOf(socket), reinterpret_cast<sockaddr*>(&sin), &len) != 0) return "";
  char buf[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &sin.sin_addr, buf, sizeof buf) != nullptr ? buf : "";
}

errors::Result<std::unique_ptr<SilentListener>> SilentListener::Start(std::string_view ip,
                                                                       std::uint16_t port) {
  std::unique_ptr<SilentListener> l(new SilentListener());
  ZARVO_ASSIGN_OR_RETURN(auto listener, Listen(ip, port, 0));
  l->ip_ = std::string(ip);
  l->listener_ = std::move(listener);
  l->port_ = LocalPort(l->listener_);
  ZARVO_ASSIGN_OR_RETURN(auto addr, LoopbackAddress(ip, l->port_));
  // Connect until one is not answered: the queue is then full, and the
  // system drops the SYNs of every later connect (and of that one's retries).
  while (l->queued_.size() < kMaxQueued) {
    Socket c = adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!c.IsValid()) return errors::Fail(SocketFailure("socket"));
    if (::connect(FdOf(c), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      return errors::Fail(SocketFailure("connect"));
    }
    pollfd p{FdOf(c), POLLOUT, 0};
    int n = 0;
    do {
      n = ::poll(&p, 1, kAnswerWaitMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errors::Fail(SocketFailure("poll"));
    l->queued_.push_back(std::move(c));
    if (n == 0) return l;
  }
  return errors::Failf("the listener on {} still answers after {} connections", l->Address(), kMaxQueued);
}

std::string SilentListener::Address() const { return fmt::format("{}:{}", ip_, port_); }

}  // namespace fakes
