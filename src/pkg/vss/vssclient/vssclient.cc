/*
 * Fills the two lookup tables, pairing each transport name with a function that makes a client
 * from a discovery folder; nothing is dialled until a caller invokes that function.
 */
#include "pkg/vss/vssclient/vssclient.h"

#include <algorithm>

namespace vssclient {

namespace {

errors::Result<rpcvss::Client> DialUnix(const localpath::LPath& root) {
  std::string socket = root.Join("vss.sock").String();
  std::replace(socket.begin(), socket.end(), '/', '\\');
  return rpcvss::NewWithUnixDialer(socket);
}

}  // namespace

const std::map<std::string, Dialer> kDialers = {
    {"tcp", [](const localpath::LPath& root) { return rpcvss::NewFromDiscovery(root); }},
    {"unix", DialUnix},
};

const std::set<std::string> kValidVSSTargets = {".pst"};

}  // namespace vssclient
