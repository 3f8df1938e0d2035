/*
 * Splits a URL into port and path by hand and applies that to the three addresses compiled into
 * the programs. The host is dropped, as callers need just the port and the path.
 */
#include "fakes/builtin_ports.h"

#include <charconv>

#include "buildinfo/buildinfo.h"

namespace fakes {

errors::Result<BuiltinAddress> ParseAddress(std::string_view url) {
  const auto fail = [&] { return errors::Failf("no port in {}", url); };
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return fail();
  std::string_view rest = url.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  BuiltinAddress address;
  if (slash != std::string_view::npos) address.path = std::string(rest.substr(slash));
  std::string_view authority = rest.substr(0, slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return fail();
  const std::string_view digits = authority.substr(colon + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), address.port);
  // The number must use up all the digits' text: "80x" stops early and is refused, as are an empty
  // port, 0 and 65536.
  if (ec != std::errc() || end != digits.data() + digits.size() || address.port < 1 || address.port > 65535) {
    return fail();
  }
  return address;
}

errors::Result<BuiltinAddress> BuiltinReleaseServer() { return ParseAddress(buildinfo::kReleaseServer); }
errors::Result<BuiltinAddress> BuiltinEventServer() { return ParseAddress(buildinfo::kEventServer); }
errors::Result<BuiltinAddress> BuiltinCrashServer() { return ParseAddress(buildinfo::kCrashDsn); }

}  // namespace fakes
