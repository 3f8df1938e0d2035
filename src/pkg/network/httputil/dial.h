// How the client's TCP connections are opened: the sequential dialer.
//
// The dial function resolves the host itself and, unless the host has several
// addresses and IPv6 may be used, tries the addresses of the preferred family
// one after the other (shuffled), then those of the other family. With several
// addresses and IPv6 allowed it leaves the choice to the standard dual-stack
// dial of its `Dialer`.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "platform/net.h"

namespace httputil {

enum class Family : int { IPv6 = 0, IPv4 = 1 };

// An IP address: 4 bytes for IPv4 (IPv4-mapped IPv6 addresses are kept in
// this form), 16 bytes for IPv6.
class IP {
 public:
  [[nodiscard]] static IP V4(std::array<std::uint8_t, 4> bytes);
  // A 16-byte address; an IPv4-mapped one (::ffff:a.b.c.d) becomes IPv4.
  [[nodiscard]] static IP V6(std::array<std::uint8_t, 16> bytes);
  // Reads the text form of an IPv4 or IPv6 address; nullopt when it is not one.
  [[nodiscard]] static std::optional<IP> Parse(std::string_view text);
  // The platform's form of an address, and back.
  [[nodiscard]] static IP FromInetAddress(const platform::net::InetAddress& address);
  [[nodiscard]] platform::net::InetAddress ToInetAddress() const;

  [[nodiscard]] bool IsV4() const { return v4_; }
  [[nodiscard]] const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
  // "127.0.0.1", "::1".
  [[nodiscard]] std::string String() const;
  bool operator==(const IP&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};  // IPv4: the first four bytes
  bool v4_ = false;
};

// "host:port" with an IPv6 host in square brackets ("[::1]:443").
[[nodiscard]] std::string JoinHostPort(std::string_view host, std::string_view port);

// Splits "host:port" or "[host]:port". Fails with "address <a>: missing port
// in address", "... too many colons in address" or "... missing ']' in address".
[[nodiscard]] errors::Result<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view address);

// An open, connected TCP socket; closes it when destroyed unless released.
using Conn = platform::net::Socket;

// What a dial may take: an optional deadline and an optional cancel flag that
// the dial checks while it waits (the caller's context).
struct DialContext {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* cancel = nullptr;
  [[nodiscard]] bool Cancelled() const { return cancel != nullptr && cancel->load(); }
};

// Resolves a host name (or an address literal) to its IP addresses, in the
// resolver's order. Fails with "lookup <host>: <reason>".
class Resolver {
 public:
  virtual ~Resolver() = default;
  [[nodiscard]] virtual errors::Result<std::vector<IP>> LookupIP(const DialContext& ctx,
                                                                 std::string_view host) = 0;
};

// Opens a TCP connection. `network` is "tcp" (any family: the standard
// dual-stack dial, which resolves a host name itself), "tcp4" or "tcp6";
// `address` is "host:port". Fails with "dial <network> <address>: <reason>".
class Dialer {
 public:
  virtual ~Dialer() = default;
  [[nodiscard]] virtual errors::Result<Conn> Dial(const DialContext& ctx, std::string_view network,
                                                  std::string_view address) = 0;
};

class FamilyChecker {
 public:
  virtual ~FamilyChecker() = default;
  [[nodiscard]] virtual bool CanUseIpv6() const = 0;
};

// The checker that always answers true.
[[nodiscard]] std::shared_ptr<FamilyChecker> NullFamilyChecker();

// The system's name resolution (getaddrinfo). Fails with "lookup <host>: no
// such host" (a name without addresses included), "... temporary failure in
// name resolution" or "... the name could not be resolved".
[[nodiscard]] std::shared_ptr<Resolver> SystemResolver();

// TCP connections through the system's sockets. A dial gives up after
// `connect_timeout` (zero: no limit of its own) or at the context's deadline,
// whichever comes first, and when the context is cancelled; a connect that
// its limit ends fails with "dial <network> <ip:port>: i/o timeout" (code
// 10060). A host name is resolved with `resolver` (null: the system
// resolver); the addresses of the network's family (any family for "tcp") are
// tried in the resolver's order, one at a time, each within an equal share of
// the time left but at least 2 s while that much is left, so that an address
// that does not answer leaves time for the next. When none connects, the
// error is the last address's.
[[nodiscard]] std::shared_ptr<Dialer> SystemDialer(
    std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(0),
    std::shared_ptr<Resolver> resolver = nullptr);

struct DialOptions {
  Family preferred = Family::IPv4;  // any value other than IPv6 counts as IPv4
  std::shared_ptr<httputil::Resolver> resolver;
  std::shared_ptr<httputil::Dialer> dialer;
  bool shuffle_ips = true;
  std::shared_ptr<httputil::FamilyChecker> family_checker;
};

// IPv4 first, the system resolver, a system dialer without a time-out of its
// own, shuffled addresses, the null family checker.
[[nodiscard]] DialOptions DefaultDialOptions();

// (context, network, "host:port") -> connection. The network argument is
// ignored: the dial picks "tcp", "tcp4" or "tcp6" itself.
using DialFunc = std::function<errors::Result<Conn>(const DialContext&, std::string_view network,
                                                    std::string_view address)>;

// The sequential dial function over these options. Each address of a family
// is dialed under the caller's context: one that does not answer holds the
// dial until the context's deadline. Its failures: the address splitter's
// error, the resolver's error unchanged, "dial: all address families failed:
// <last error>", or "dial: no addresses for <host>".
[[nodiscard]] DialFunc NewSequentialDialer(DialOptions options);

}  // namespace httputil
