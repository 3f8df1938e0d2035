/*
 * Traces a gRPC peer to the local process that owns its connection and decides from that process's
 * token whether a file may be copied. IdentifyCaller goes from the peer text to a port, a process
 * id and a token, and CheckCallerMayCopy judges the Caller built from them. Refusals wrap
 * kErrCallerDenied, while an access check that could not be made keeps its own error, so the two
 * can be told apart.
 */
#include "pkg/vss/service/caller.h"

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/vss/service/copy/quoted_path.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/win32_error.h"

namespace vssservice {

namespace security = platform::security;

const errors::Error kErrCallerDenied("access denied");

namespace {

errors::Error Unidentified(const std::string& why) {
  return kErrCallerDenied.WrapAs(fmt::format("access denied: the calling process cannot be identified: {}", why));
}

// The verb only words the refusal; `desired` is what gets checked.
errors::Status Check(const Caller& caller, const std::string& path, std::uint32_t desired, std::string_view verb) {
  auto allowed = security::AccessCheckForToken(path, desired, caller.token);
  if (!allowed) return errors::Fail(vsscopy::PathError(allowed.error(), "AccessCheck", path));
  if (!*allowed) {
    return errors::Fail(kErrCallerDenied.WrapAs(
        fmt::format("access denied: {} may not {} {}", caller.token.sid, verb, vsscopy::QuotedPath(path))));
  }
  return {};
}

}  // namespace

errors::Result<Caller> IdentifyCaller(std::string_view peer, int listen_port) {
  constexpr std::string_view kLoopback = "ipv4:127.0.0.1:";
  if (!peer.starts_with(kLoopback)) return errors::Fail(Unidentified(fmt::format("peer {} is not on 127.0.0.1", peer)));
  auto port = servicediscovery::ParsePort(peer);
  // Both ports are narrowed to 16 bits below, where 65537 would become 1 and could match another
  // connection.
  if (!port || *port <= 0 || *port > 65535 || listen_port <= 0 || listen_port > 65535) {
    return errors::Fail(Unidentified(fmt::format("peer {} on port {}", peer, listen_port)));
  }
  auto pid = platform::process::GetLoopbackPeerPid(static_cast<std::uint16_t>(listen_port),
                                                   static_cast<std::uint16_t>(*port));
  if (!pid) return errors::Fail(Unidentified(pid.error().Message()));
  auto process = platform::process::OpenProcess(platform::process::kProcessQueryLimitedInformation, *pid);
  if (!process) return errors::Fail(Unidentified(process.error().Message()));
  auto identity = platform::process::GetProcessIdentity(*process);
  if (!identity) return errors::Fail(Unidentified(identity.error().Message()));
  return Caller{*pid, *identity};
}

errors::Status CheckCallerMayCopy(const Caller& caller, const localpath::LPath& source,
                                  const localpath::LPath& destination) {
  if (caller.token.sid == security::kSidLocalSystem || caller.token.elevated) return {};
  if (auto read = Check(caller, source.String(), security::kFileReadData, "read"); !read) return read;
  // The copy creates a temporary file in the destination's folder and
  // renames it over the destination.
  const std::string target = destination.String();
  const auto folder = destination.Dir();
  if (!folder) {
    return errors::Fail(
        kErrCallerDenied.WrapAs(fmt::format("access denied: no folder in {}", vsscopy::QuotedPath(target))));
  }
  // On a folder, the bit for writing data is the right to add a file.
  if (auto create = Check(caller, folder->String(), security::kFileWriteData, "create a file in"); !create) {
    return create;
  }
  auto info = platform::fs::Lstat(target);
  // Only a destination known to be missing skips the last check; after any other Lstat error it is
  // still made.
  if (!info && platform::IsNotExist(info.error())) return {};
  return Check(caller, target, security::kFileWriteData, "replace");
}

}  // namespace vssservice
