// The loopback addresses built into the programs (CMake: ZARVO_RELEASE_SERVER,
// ZARVO_EVENT_SERVER, ZARVO_CRASH_DSN), for stand-in servers that whole-program
// tests start on those fixed ports. Such tests are registered with
// zarvo_test(... BUILTIN_PORTS), which gives them the ctest resource lock
// "builtin_server_ports", so ctest never runs two of them at once.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace fakes {

struct BuiltinAddress {
  int port = 0;
  std::string path;  // the URL path after the port, "" for none ("/1" of the crash DSN)
};

// The port and path of an address "scheme://[user@]host:port[/path]". Fails
// with "no port in <url>" when the address names none (or not as a number
// from 1 to 65535).
[[nodiscard]] errors::Result<BuiltinAddress> ParseAddress(std::string_view url);

// The built-in release server's, remote-event server's and crash-report
// service's addresses. Fail as ParseAddress (a build configured with
// addresses without ports).
[[nodiscard]] errors::Result<BuiltinAddress> BuiltinReleaseServer();
[[nodiscard]] errors::Result<BuiltinAddress> BuiltinEventServer();
[[nodiscard]] errors::Result<BuiltinAddress> BuiltinCrashServer();

}  // namespace fakes
