// The system resolver and TCP dialer. Socket failures are reported with the
// Windows socket error codes and texts the programs would see on Windows.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>

#include "pkg/network/httputil/dial.h"

namespace httputil {
namespace {

using Clock = std::chrono::steady_clock;

// The Windows socket error for a host errno value, with its system text.
errors::Error SocketError(std::string_view context, int err) {
  struct Entry {
    int err;
    std::uint32_t code;
    const char* text;
  };
  static constexpr Entry kEntries[] = {
      {ECONNREFUSED, 10061,
       "No connection could be made because the target machine actively refused it."},
      {ETIMEDOUT, 10060,
       "A connection attempt failed because the connected party did not properly respond after a "
       "period of time, or established connection failed because connected host has failed to "
       "respond."},
      {EHOSTUNREACH, 10065, "A socket operation was attempted to an unreachable host."},
      {ENETUNREACH, 10051, "A socket operation was attempted to an unreachable network."},
      {EADDRNOTAVAIL, 10049, "The requested address is not valid in its context."},
      {EAFNOSUPPORT, 10047,
       "An address incompatible with the requested protocol was used."},
      {ECONNRESET, 10054, "An existing connection was forcibly closed by the remote host."},
      {EMFILE, 10024, "Too many open sockets."},
  };
  for (const Entry& e : kEntries) {
    if (e.err == err) return errors::Error::WithCode(e.code, fmt::format("{}: {}", context, e.text));
  }
  return errors::Error::WithCode(10022, fmt::format("{}: An invalid argument was supplied.", context));
}

class SystemResolverImpl final : public Resolver {
 public:
  errors::Result<std::vector<IP>> LookupIP(const DialContext& /*ctx*/, std::string_view host) override {
    if (auto literal = IP::Parse(host)) return std::vector<IP>{*literal};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string name(host);
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      std::string_view why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host"
                             : rc == EAI_AGAIN ? "temporary failure in name resolution"
                                               : "the name could not be resolved";
      return errors::Failf("lookup {}: {}", host, why);
    }
    std::vector<IP> ips;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      std::optional<IP> ip;
      if (ai->ai_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        std::array<std::uint8_t, 4> b{};
        std::memcpy(b.data(), &sin->sin_addr, 4);
        ip = IP::V4(b);
      } else if (ai->ai_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), &sin6->sin6_addr, 16);
        ip = IP::V6(b);
      }
      if (ip && std::find(ips.begin(), ips.end(), *ip) == ips.end()) ips.push_back(*ip);
    }
    freeaddrinfo(list);
    if (ips.empty()) return errors::Failf("lookup {}: no such host", host);
    return ips;
  }
};

// The error of a connect that its deadline ended.
errors::Error TimeoutError() { return errors::Error::WithCode(10060, "i/o timeout"); }

// The earlier of two optional deadlines.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The least time an address is given while that much is left.
constexpr std::chrono::milliseconds kMinAttemptTime{2000};

// The deadline of one of `remaining` addresses still to try before `deadline`:
// an equal share of the time left, but not below kMinAttemptTime while that
// much is left (the addresses at the end of a long list then get nothing).
// nullopt for no deadline; fails with the time-out error once it has passed.
errors::Result<std::optional<Clock::time_point>> AttemptDeadline(
    Clock::time_point now, std::optional<Clock::time_point> deadline, std::size_t remaining) {
  if (!deadline) return std::optional<Clock::time_point>();
  const Clock::duration left = *deadline - now;
  if (left <= Clock::duration::zero()) return errors::Fail(TimeoutError());
  Clock::duration share = left / static_cast<Clock::rep>(remaining);
  if (share < kMinAttemptTime) share = std::min<Clock::duration>(left, kMinAttemptTime);
  return std::optional<Clock::time_point>(now + share);
}

class SystemDialerImpl final : public Dialer {
 public:
  SystemDialerImpl(std::chrono::milliseconds connect_timeout, std::shared_ptr<Resolver> resolver)
      : connect_timeout_(connect_timeout), resolver_(std::move(resolver)) {}

  errors::Result<Conn> Dial(const DialContext& ctx, std::string_view network,
                            std::string_view address) override {
    std::optional<Clock::time_point> deadline = ctx.deadline;
    if (connect_timeout_.count() > 0) deadline = earliest(deadline, Clock::now() + connect_timeout_);
    auto split = SplitHostPort(address);
    if (!split) return errors::Fail(split.error());
    const auto& [host, port_text] = *split;
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
      return errors::Failf("dial {} {}: unknown port", network, address);
    }
    std::vector<IP> ips;
    if (auto literal = IP::Parse(host)) {
      ips.push_back(*literal);
    } else {
      auto found = resolver_->LookupIP(DialContext{deadline, ctx.cancel}, host);
      if (!found) return errors::Fail(found.error().Wrap(fmt::format("dial {} {}", network, address)));
      ips = std::move(*found);
    }
    std::erase_if(ips, [&](const IP& ip) {
      return (network == "tcp4" && !ip.IsV4()) || (network == "tcp6" && ip.IsV4());
    });
    if (ips.empty()) return errors::Failf("dial {} {}: no suitable address found", network, address);

    // One address at a time, each within its share of the time left, so that
    // an address that does not answer leaves time for the next.
    std::optional<errors::Error> last;
    for (std::size_t i = 0; i < ips.size(); ++i) {
      const std::string target = JoinHostPort(ips[i].String(), port_text);
      auto attempt = AttemptDeadline(Clock::now(), deadline, ips.size() - i);
      if (!attempt) {
        last = attempt.error().Wrap(fmt::format("dial {} {}", network, target));
        break;
      }
      auto conn = ConnectOne(DialContext{*attempt, ctx.cancel}, ips[i], static_cast<std::uint16_t>(port));
      if (conn) return conn;
      last = conn.error().Wrap(fmt::format("dial {} {}", network, target));
      if (ctx.Cancelled()) break;
    }
    return errors::Fail(*last);
  }

 private:
  static errors::Result<Conn> ConnectOne(const DialContext& ctx, const IP& ip, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (ip.IsV4()) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
      sin->sin_family = AF_INET;
      sin->sin_port = htons(port);
      std::memcpy(&sin->sin_addr, ip.Bytes().data(), 4);
      len = sizeof(sockaddr_in);
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_port = htons(port);
      std::memcpy(&sin6->sin6_addr, ip.Bytes().data(), 16);
      len = sizeof(sockaddr_in6);
    }
    Conn conn(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (conn.Fd() < 0) return errors::Fail(SocketError("socket", errno));
    if (::connect(conn.Fd(), reinterpret_cast<const sockaddr*>(&storage), len) != 0) {
      if (errno != EINPROGRESS) return errors::Fail(SocketError("connectex", errno));
      if (auto waited = AwaitConnect(ctx, conn.Fd()); !waited) return errors::Fail(waited.error());
    }
    // Back to blocking mode: whoever takes the socket sets the mode it needs.
    int flags = ::fcntl(conn.Fd(), F_GETFL);
    ::fcntl(conn.Fd(), F_SETFL, flags & ~O_NONBLOCK);
    return conn;
  }

  // Waits for a non-blocking connect to finish, until the context's deadline
  // and while the context is not cancelled.
  static errors::Status AwaitConnect(const DialContext& ctx, int fd) {
    for (;;) {
      if (ctx.Cancelled()) return errors::Fail(errors::Error("operation was canceled"));
      auto slice = std::chrono::milliseconds(100);
      if (ctx.deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - Clock::now());
        if (left.count() <= 0) return errors::Fail(TimeoutError());
        slice = std::min(slice, left);
      }
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(slice.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::Fail(SocketError("connectex", errno));
      if (n == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return errors::Fail(SocketError("connectex", err));
      return {};
    }
  }

  std::chrono::milliseconds connect_timeout_;
  std::shared_ptr<Resolver> resolver_;
};

}  // namespace

std::shared_ptr<Resolver> SystemResolver() { return std::make_shared<SystemResolverImpl>(); }

std::shared_ptr<Dialer> SystemDialer(std::chrono::milliseconds connect_timeout,
                                     std::shared_ptr<Resolver> resolver) {
  return std::make_shared<SystemDialerImpl>(connect_timeout,
                                            resolver ? std::move(resolver) : SystemResolver());
}

}  // namespace httputil
