// Sockets and name resolution on the host's BSD sockets. Host failures are
// reported with the Windows socket error codes and texts the programs would
// see on Windows; no host text reaches them. A Unix-domain socket file of the
// machine is reached at its host file.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs.h"
#include "simcontrol/machine.h"

namespace platform::net {
namespace {

// The Windows socket error for a host errno value, with its system text.
errors::Error SocketError(std::string_view call, int err) {
  struct Entry {
    int err;
    std::uint32_t code;
    const char* text;
  };
  // An errno without a row here falls through to the invalid-argument error below, so its own
  // meaning is lost to the caller. UnixSocketAddress relies on this when it passes EINVAL.
  static constexpr Entry kEntries[] = {
      {ECONNREFUSED, kWsaEConnRefused,
       "No connection could be made because the target machine actively refused it."},
      {ETIMEDOUT, kWsaETimedOut,
       "A connection attempt failed because the connected party did not properly respond after a "
       "period of time, or established connection failed because connected host has failed to "
       "respond."},
      {EHOSTUNREACH, kWsaEHostUnreach, "A socket operation was attempted to an unreachable host."},
      {ENETUNREACH, kWsaENetUnreach, "A socket operation was attempted to an unreachable network."},
      {EADDRNOTAVAIL, kWsaEAddrNotAvail, "The requested address is not valid in its context."},
      {EAFNOSUPPORT, kWsaEAfNoSupport,
       "An address incompatible with the requested protocol was used."},
      {ECONNRESET, kWsaEConnReset, "An existing connection was forcibly closed by the remote host."},
      {EMFILE, kWsaEMFile, "Too many open sockets."},
  };
  for (const Entry& e : kEntries) {
    if (e.err == err) return errors::Error::WithCode(e.code, fmt::format("{}: {}", call, e.text));
  }
  return errors::Error::WithCode(kWsaEInval, fmt::format("{}: An invalid argument was supplied.", call));
}

// The Windows socket error for a getaddrinfo result, with its system text.
errors::Error ResolveError(int rc) {
  // Starts from the unrecoverable error, which therefore stands for each result not picked out
  // below, such as EAI_MEMORY or EAI_SYSTEM.
  std::uint32_t code = kWsaNoRecovery;
  const char* text = "A non-recoverable error occurred during a database lookup.";
  if (rc == EAI_NONAME) {
    code = kWsaHostNotFound;
    text = "No such host is known.";
  } else if (rc == EAI_NODATA) {
    code = kWsaNoData;
    text = "The requested name is valid, but no data of the requested type was found.";
  } else if (rc == EAI_AGAIN) {
    code = kWsaTryAgain;
    text = "This is usually a temporary error during hostname resolution and means that the local "
           "server did not receive a response from an authoritative server.";
  }
  return errors::Error::WithCode(code, fmt::format("getaddrinfo: {}", text));
}

// The handle started as an int descriptor in BeginConnect, so narrowing it back loses nothing.
int Fd(const Socket& socket) { return static_cast<int>(socket.Handle()); }

// Back to blocking mode; a failure leaves the socket as it is.
void SetBlocking(int fd) {
  // F_GETFL gives -1 on failure. Without the check, nearly every flag bit would be passed on to
  // F_SETFL.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

std::optional<InetAddress> InetPton(std::string_view text) {
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string s(text);
  InetAddress address;
  if (::inet_pton(AF_INET, s.c_str(), address.bytes.data()) == 1) return address;
  address.family = AddressFamily::Inet6;
  if (::inet_pton(AF_INET6, s.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::string InetNtop(const InetAddress& address) {
  // Sized for the longest IPv6 text with its terminating zero, so IPv4 fits as well. It starts
  // zeroed, so a failed conversion would give "".
  char buf[INET6_ADDRSTRLEN] = {};
  const int family = address.family == AddressFamily::Inet ? AF_INET : AF_INET6;
  ::inet_ntop(family, address.bytes.data(), buf, sizeof buf);
  return buf;
}

Result<std::vector<InetAddress>> GetAddrInfo(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may return the same address once for each type, and the
  // result would hold duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string name(host);
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); rc != 0) return errors::Fail(ResolveError(rc));
  std::vector<InetAddress> addresses;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    InetAddress address;
    if (ai->ai_family == AF_INET) {
      // The bytes stay in network order, the same layout InetPton produces, so BeginConnect can
      // take an address from either. The resolver's order is kept too.
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      address.family = AddressFamily::Inet6;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  return addresses;
}

// Closes the descriptor held so far before taking over the other one. The self-check matters:
// moving a socket onto itself would otherwise close the descriptor it goes on holding.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (IsValid()) ::close(Fd(*this));
    // The source is left invalid, so its destructor does not close the descriptor a second time.
    handle_ = std::exchange(other.handle_, kInvalidSocket);
  }
  return *this;
}

Socket::~Socket() {
  if (IsValid()) ::close(Fd(*this));
}

// Starts a TCP connection without waiting for it. When connected comes back false, the attempt is
// still under way and AwaitConnect has to finish it; when true, the socket is ready and already in
// blocking mode.
Result<Connecting> BeginConnect(const InetAddress& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (address.family == AddressFamily::Inet) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, address.bytes.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, address.bytes.data(), 16);
    len = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errors::Fail(SocketError("socket", errno));
  // The Socket owns the descriptor from here on, so the error return below closes it. The errno
  // value is read before that close can change it.
  Connecting connecting{Socket(static_cast<SocketHandle>(fd)), false};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), len) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect and means pending, not failed.
    if (errno != EINPROGRESS) return errors::Fail(SocketError("connectex", errno));
    return connecting;
  }
  SetBlocking(fd);
  connecting.connected = true;
  return connecting;
}

// False means not connected yet, and the caller may call again with the same socket. True comes
// only after the socket is back in blocking mode.
Result<bool> AwaitConnect(const Socket& socket, std::chrono::milliseconds timeout) {
  pollfd p{Fd(socket), POLLOUT, 0};
  // A negative timeout would make poll wait forever, so -5 ms becomes 0, a single look. Values
  // above INT_MAX are cut to it, about 24.8 days.
  const int n = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX)));
  // A signal counts as "not yet", so false can come back before the timeout has passed.
  if (n < 0 && errno == EINTR) return false;
  if (n < 0) return errors::Fail(SocketError("connectex", errno));
  if (n == 0) return false;
  // poll also wakes when the attempt has failed, so waking alone proves nothing. SO_ERROR holds
  // the real outcome, and reading it clears it, so the failure must be reported from this call.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return errors::Fail(SocketError("connectex", err));
  SetBlocking(Fd(socket));
  return true;
}

Result<std::string> UnixSocketAddress(std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto full, fs::GetFullPathName(path));
  ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(full));
  std::string address = host.string();
  // The limit applies to the host path, so the length of the machine's root counts as well. ">="
  // leaves room for the terminating zero: with the 108 bytes of Linux, 107 characters are the most
  // that fit.
  if (address.size() >= sizeof(sockaddr_un::sun_path)) return errors::Fail(SocketError("connect", EINVAL));
  return address;
}

}  // namespace platform::net
