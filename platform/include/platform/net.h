// TCP connections and name resolution, shaped like the Winsock calls the
// dialer makes: getaddrinfo, inet_pton and inet_ntop, socket, connect on a
// non-blocking socket, select for its end with getsockopt(SO_ERROR), and
// closesocket; and the address of a Unix-domain socket (AF_UNIX) file.
//
// Every socket failure is an errors::Error carrying the Windows socket error
// code (WSAE*), with the text "<call>: <system message>" as Windows words it
// ("connectex: No connection could be made because the target machine
// actively refused it.").
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace platform::net {

using errors::Result;

// Windows socket error codes this module gives.
inline constexpr std::uint32_t kWsaEInval = 10022;
inline constexpr std::uint32_t kWsaEMFile = 10024;
inline constexpr std::uint32_t kWsaEAfNoSupport = 10047;
inline constexpr std::uint32_t kWsaEAddrNotAvail = 10049;
inline constexpr std::uint32_t kWsaENetUnreach = 10051;
inline constexpr std::uint32_t kWsaEConnReset = 10054;
inline constexpr std::uint32_t kWsaETimedOut = 10060;
inline constexpr std::uint32_t kWsaEConnRefused = 10061;
inline constexpr std::uint32_t kWsaEHostUnreach = 10065;
inline constexpr std::uint32_t kWsaHostNotFound = 11001;
inline constexpr std::uint32_t kWsaTryAgain = 11002;
inline constexpr std::uint32_t kWsaNoRecovery = 11003;
inline constexpr std::uint32_t kWsaNoData = 11004;

// AF_INET and AF_INET6 (their Windows values).
enum class AddressFamily : std::uint16_t { Inet = 2, Inet6 = 23 };

// An IP address in network byte order; an IPv4 address fills the first 4 bytes.
struct InetAddress {
  AddressFamily family = AddressFamily::Inet;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const InetAddress&) const = default;
};

// inet_pton with AF_INET, then with AF_INET6: the address a text names in
// either form; nullopt when it is neither.
[[nodiscard]] std::optional<InetAddress> InetPton(std::string_view text);

// inet_ntop: the text form of an address ("127.0.0.1", "::1").
[[nodiscard]] std::string InetNtop(const InetAddress& address);

// getaddrinfo(host, NULL, {AF_UNSPEC, SOCK_STREAM}): the IPv4 and IPv6
// addresses of a host in the resolver's order, repeats kept. Failures carry
// WSAHOST_NOT_FOUND (no such name), WSANO_DATA (the name has no address),
// WSATRY_AGAIN (a temporary failure) or WSANO_RECOVERY (any other), with the
// text "getaddrinfo: <system message>".
[[nodiscard]] Result<std::vector<InetAddress>> GetAddrInfo(std::string_view host);

// A SOCKET: what the backend's socket calls take. kInvalidSocket is
// INVALID_SOCKET.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

// An open socket; closed (closesocket) when destroyed unless released.
class Socket {
 public:
  Socket() = default;
  // Takes over a handle the backend's socket calls made.
  explicit Socket(SocketHandle handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kInvalidSocket)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  [[nodiscard]] bool IsValid() const { return handle_ != kInvalidSocket; }
  [[nodiscard]] SocketHandle Handle() const { return handle_; }
  // Hands the handle over to the caller, who closes it.
  [[nodiscard]] SocketHandle Release() { return std::exchange(handle_, kInvalidSocket); }

 private:
  SocketHandle handle_ = kInvalidSocket;
};

// A TCP connection that BeginConnect started.
struct Connecting {
  Socket socket;
  // Made already: the socket is back in blocking mode and AwaitConnect is
  // not needed.
  bool connected = false;
};

// socket(family, SOCK_STREAM) made non-blocking, then connect to
// `address`:`port`. Fails with "socket: <message>" when no socket can be
// made, and with "connectex: <message>" when the connect fails at once.
[[nodiscard]] Result<Connecting> BeginConnect(const InetAddress& address, std::uint16_t port);

// select() for writing on a socket whose connect BeginConnect started, for
// at most `timeout`: true once the connection is made (the socket is then
// back in blocking mode: whoever takes it sets the mode it needs), false
// while it is still under way (an interrupted wait included). The connect's
// own failure (SO_ERROR) or the wait's fails with "connectex: <message>".
[[nodiscard]] Result<bool> AwaitConnect(const Socket& socket, std::chrono::milliseconds timeout);

// The address (SOCKADDR_UN's sun_path) by which a client connects a
// Unix-domain stream socket (AF_UNIX, SOCK_STREAM) to the socket file at
// `path`: the path made full (GetFullPathName); on Windows that full path is
// the address itself. Nothing is opened or checked: a missing file shows when
// the connect is made. Fails as GetFullPathName does, with
// ERROR_PATH_NOT_FOUND for a path on no drive of the machine, and with
// WSAEINVAL ("connect: An invalid argument was supplied.") when the address
// is longer than sun_path holds (107 bytes before its terminating NUL).
[[nodiscard]] Result<std::string> UnixSocketAddress(std::string_view path);

}  // namespace platform::net
