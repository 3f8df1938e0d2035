// Who the running process is on the simulated machine: its account, whether
// it is elevated, and its session. Processes started by the layer inherit the
// identity it gives them; a process started from outside runs as the
// machine's logged-on console user, not elevated.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/errors.h"

namespace platform {

struct Identity {
  std::string sid;
  std::string name;
  std::string domain;
  std::string profile;  // Windows path; empty when the account has none
  bool elevated = false;
  bool admin = false;
  std::uint32_t session = 0;

  [[nodiscard]] bool IsSystem() const;
};

// The running process's identity (read from the machine root once, then
// cached). Fails when there is no machine root, the account is unknown, or
// nobody is logged on and no account was given.
[[nodiscard]] errors::Result<Identity> CurrentIdentity();

}  // namespace platform
