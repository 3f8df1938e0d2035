// Loopback listeners for tests of connects: one that never answers, and a
// plain one that the system answers without any accept. They work on the
// host's sockets, whose handles are descriptors on the simulated machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/net.h"

namespace fakes {

// A TCP listener that takes no connection: its accept queue is filled with
// connections it never accepts, so the system drops every further SYN and a
// connect to it waits until the connector gives up.
class SilentListener {
 public:
  // Listens on `ip`:`port` (a loopback address; port 0: the system's choice)
  // and fills its queue. Fails when the address cannot be bound, or when the
  // queue still takes connections after 64 of them.
  [[nodiscard]] static errors::Result<std::unique_ptr<SilentListener>> Start(
      std::string_view ip = "127.0.0.1", std::uint16_t port = 0);

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  // "<ip>:<port>".
  [[nodiscard]] std::string Address() const;

 private:
  SilentListener() = default;
  std::string ip_;
  std::uint16_t port_ = 0;
  platform::net::Socket listener_;
  std::vector<platform::net::Socket> queued_;  // connections that filled the queue, and the first one it dropped
};

// A listening socket on `ip`:`port` (port 0: the system's choice) whose
// connects the system completes without an accept. Fails with the socket
// call's error text.
[[nodiscard]] errors::Result<platform::net::Socket> Listen(std::string_view ip, std::uint16_t port, int backlog = 16);

// The local port of a bound socket (0 when it cannot be read).
[[nodiscard]] std::uint16_t LocalPort(const platform::net::Socket& socket);

// The IP address of the peer of a connected socket ("" when it cannot be read).
[[nodiscard]] std::string PeerIP(const platform::net::Socket& socket);

}  // namespace fakes
