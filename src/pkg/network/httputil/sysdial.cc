// The system resolver and TCP dialer over the platform's sockets, whose
// failures carry the Windows socket error codes and texts.
#include <algorithm>
#include <charconv>

#include "pkg/network/httputil/dial.h"
#include "platform/net.h"

namespace httputil {
namespace {

using Clock = std::chrono::steady_clock;

namespace net = platform::net;

class SystemResolverImpl final : public Resolver {
 public:
  errors::Result<std::vector<IP>> LookupIP(const DialContext& /*ctx*/, std::string_view host) override {
    if (auto literal = IP::Parse(host)) return std::vector<IP>{*literal};
    auto found = net::GetAddrInfo(host);
    if (!found) {
      const auto code = found.error().Code();
      std::string_view why = (code == net::kWsaHostNotFound || code == net::kWsaNoData) ? "no such host"
                             : code == net::kWsaTryAgain ? "temporary failure in name resolution"
                                                         : "the name could not be resolved";
      return errors::Failf("lookup {}: {}", host, why);
    }
    std::vector<IP> ips;
    for (const net::InetAddress& address : *found) {
      const IP ip = IP::FromInetAddress(address);
      if (std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(ip);
    }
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
    ZARVO_ASSIGN_OR_RETURN(auto split, SplitHostPort(address));
    const auto& [host, port_text] = split;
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
    auto connecting = net::BeginConnect(ip.ToInetAddress(), port);
    if (!connecting) return errors::Fail(connecting.error());
    if (!connecting->connected) {
      if (auto waited = AwaitConnect(ctx, connecting->socket); !waited) return errors::Fail(waited.error());
    }
    return std::move(connecting->socket);
  }

  // Waits for a non-blocking connect to finish, until the context's deadline
  // and while the context is not cancelled.
  static errors::Status AwaitConnect(const DialContext& ctx, const Conn& socket) {
    for (;;) {
      if (ctx.Cancelled()) return errors::Fail(errors::Error("operation was canceled"));
      auto slice = std::chrono::milliseconds(100);
      if (ctx.deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - Clock::now());
        if (left.count() <= 0) return errors::Fail(TimeoutError());
        slice = std::min(slice, left);
      }
      auto done = net::AwaitConnect(socket, slice);
      if (!done) return errors::Fail(done.error());
      if (*done) return {};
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
