// The desktop client's way to the shadow-copy service: its transports by
// name, and the files a copy through the service is meant for. Both tables
// are filled when the program starts and only read afterwards; nothing in
// the updater reads them.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/rpc/vss/client.h"

namespace vssclient {

// Makes a client for the service whose discovery root folder is given.
using Dialer = std::function<errors::Result<rpcvss::Client>(const localpath::LPath& root)>;

// The transports:
// - "tcp": finds the discovery record "vss" in the root (used with '\'
//   separators), logs "found vss running on port <port>" and connects over
//   TLS to 127.0.0.1 and that port (rpcvss::NewFromDiscovery); no record, or one
//   of a process that is gone: "file does not exist".
// - "unix": connects over TLS through the Unix-domain socket vss.sock in the
//   root (used with '\' separators; rpcvss::NewWithUnixDialer). Nothing of
//   this system serves that socket: the service listens on TCP only, so the
//   client's calls fail to connect. The working folder of the process is
//   left as it is.
extern const std::map<std::string, Dialer> kDialers;

// The file extensions, in lower case, for which a copy through the service
// is meant: ".pst".
extern const std::set<std::string> kValidVSSTargets;

}  // namespace vssclient
