#include "pkg/network/httputil/dial.h"

#include <cstring>

namespace httputil {
namespace {

// Tries the addresses of one family in order (shuffled first when asked);
// returns the first connection made.
errors::Result<Conn> DialFamilySeq(const DialContext& ctx, Dialer& dialer, std::string_view network,
                                   std::string_view port, bool shuffle, std::vector<IP> ips) {
  if (shuffle && ips.size() >= 2) {
    // Shuffled from the end, a fresh clock reading for every position.
    for (std::size_t i = ips.size() - 1; i >= 1; --i) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      auto ns = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
      std::swap(ips[i], ips[ns % (i + 1)]);
    }
  }
  std::optional<errors::Error> last;
  for (const IP& ip : ips) {
    auto conn = dialer.Dial(ctx, network, JoinHostPort(ip.String(), port));
    if (conn) return conn;
    last = conn.error();
  }
  if (!last) return errors::Fail(errors::Error("dialFamilySeq: no IPs to try"));
  return errors::Fail(*last);
}

class NullChecker final : public FamilyChecker {
 public:
  bool CanUseIpv6() const override { return true; }
};

}  // namespace

IP IP::V4(std::array<std::uint8_t, 4> bytes) {
  IP ip;
  std::memcpy(ip.bytes_.data(), bytes.data(), 4);
  ip.v4_ = true;
  return ip;
}

IP IP::V6(std::array<std::uint8_t, 16> bytes) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    return V4({bytes[12], bytes[13], bytes[14], bytes[15]});
  }
  IP ip;
  ip.bytes_ = bytes;
  return ip;
}

IP IP::FromInetAddress(const platform::net::InetAddress& address) {
  if (address.family == platform::net::AddressFamily::Inet) {
    return V4({address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
  }
  return V6(address.bytes);
}

std::optional<IP> IP::Parse(std::string_view text) {
  auto address = platform::net::InetPton(text);
  if (!address) return std::nullopt;
  return FromInetAddress(*address);
}

platform::net::InetAddress IP::ToInetAddress() const {
  return {v4_ ? platform::net::AddressFamily::Inet : platform::net::AddressFamily::Inet6, bytes_};
}

std::string IP::String() const { return platform::net::InetNtop(ToInetAddress()); }

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) {
    return errors::Failf("address {}: {}", address, why);
  };
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!address.empty() && address.front() == '[') {
    std::size_t end = address.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 != colon) {
      return fail(end + 1 == address.size() ? "missing port in address" : "too many colons in address");
    }
    host = address.substr(1, end - 1);
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

std::shared_ptr<FamilyChecker> NullFamilyChecker() { return std::make_shared<NullChecker>(); }

DialOptions DefaultDialOptions() {
  return DialOptions{Family::IPv4, SystemResolver(), SystemDialer(), true, NullFamilyChecker()};
}

DialFunc NewSequentialDialer(DialOptions options) {
  return [options = std::move(options)](const DialContext& ctx, std::string_view /*network*/,
                                        std::string_view address) -> errors::Result<Conn> {
    ZARVO_ASSIGN_OR_RETURN(auto split, SplitHostPort(address));
    const auto& [host, port] = split;
    ZARVO_ASSIGN_OR_RETURN(auto ips, options.resolver->LookupIP(ctx, host));

    std::vector<IP> v4;
    std::vector<IP> v6;
    for (const IP& ip : ips) (ip.IsV4() ? v4 : v6).push_back(ip);

    if (ips.size() > 1 && options.family_checker->CanUseIpv6()) {
      return options.dialer->Dial(ctx, "tcp", address);
    }

    const bool v6_first = options.preferred == Family::IPv6;
    const std::pair<std::string_view, std::vector<IP>*> order[2] = {
        v6_first ? std::pair{std::string_view("tcp6"), &v6} : std::pair{std::string_view("tcp4"), &v4},
        v6_first ? std::pair{std::string_view("tcp4"), &v4} : std::pair{std::string_view("tcp6"), &v6},
    };
    std::optional<errors::Error> last;
    for (const auto& [network, list] : order) {
      if (list->empty()) continue;
      auto conn = DialFamilySeq(ctx, *options.dialer, network, port, options.shuffle_ips, *list);
      if (conn) return conn;
      last = conn.error();
    }
    if (!last) return errors::Failf("dial: no addresses for {}", host);
    return errors::Fail(last->Wrap("dial: all address families failed"));
  };
}

}  // namespace httputil
