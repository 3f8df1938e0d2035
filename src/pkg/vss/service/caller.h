// Who calls the service, and whether that account may have a file copied.
//
// A call reaches the service over a loopback TCP connection; the process that
// owns the connection's client end is the caller. SYSTEM and elevated
// (administrator) callers may copy anything. Any other caller is checked
// with its own token, as it would be when it did the copy itself: an
// administrator who is not elevated has Administrators for deny only, like
// any user. Such a caller may copy only a source it may read, and only into a
// folder where it may create a file; an existing destination, which the copy
// replaces, it must also be allowed to write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/process.h"

namespace vssservice {

struct Caller {
  std::uint32_t pid = 0;
  platform::process::ProcessIdentity token;  // what the process's token tells
};

// The refusal sentinel: an error that Is() this one means "access denied".
extern const errors::Error kErrCallerDenied;

// The caller of a call whose gRPC peer text is `peer` ("ipv4:127.0.0.1:<port>")
// on the service's port `listen_port`. Fails with ErrCallerDenied wrapped in
// "access denied: the calling process cannot be identified: <why>" when the
// peer is not on 127.0.0.1, its connection has no owner on this machine, or
// the owner's account cannot be read.
[[nodiscard]] errors::Result<Caller> IdentifyCaller(std::string_view peer, int listen_port);

// Success when `caller` may have `source` copied to `destination`. Fails with
// an error that Is ErrCallerDenied ("access denied: <sid> may not read
// <source>", "... may not create a file in <folder>", "... may not replace
// <destination>"), or with the access check's own error (a missing
// destination folder, an unknown account: "AccessCheck <path>: <system
// message>"). Paths are quoted through QuotedPath.
[[nodiscard]] errors::Status CheckCallerMayCopy(const Caller& caller, const localpath::LPath& source,
                                                const localpath::LPath& destination);

}  // namespace vssservice
