// The owners of loopback TCP listeners and connections, read from the host's
// socket tables (/proc/net/tcp and tcp6) and the processes' descriptor folders
// (/proc/<pid>/fd).
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/process.h"
#include "process_internal.h"

namespace platform::process {
namespace {

constexpr std::string_view kListenState = "0A";
constexpr std::string_view kEstablishedState = "01";

// A socket table and the addresses in it that take connections to
// 127.0.0.1, as the table writes them (IPv4 words in host byte order). A
// dual-stack IPv6 socket takes IPv4 connections through the mapped address.
struct Table {
  const char* file;
  std::string_view loopback;
  std::string_view any;
};
constexpr std::array<Table, 2> kTables = {{
    {"/proc/net/tcp", "0100007F", "00000000"},
    {"/proc/net/tcp6", "0000000000000000FFFF00000100007F", "00000000000000000000000000000000"},
}};

// The socket inode of the listener on `port` that `table` lists, or 0.
unsigned long ListenerInode(const Table& table, std::uint16_t port) {
  std::ifstream in(table.file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    const auto colon = local.find(':');
    if (colon == std::string::npos || state != kListenState) continue;
    const std::string_view address = std::string_view(local).substr(0, colon);
    if (address != table.loopback && address != table.any) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    return inode;
  }
  return 0;
}

// The socket inode of the listener that takes connections to
// 127.0.0.1:`port`, or 0.
Result<unsigned long> ListenerInode(std::uint16_t port) {
  if (::access(kTables[0].file, R_OK) != 0) return errors::Fail(internal::Win32(kErrorGenFailure, "GetExtendedTcpTable"));
  for (const Table& table : kTables) {
    if (const unsigned long inode = ListenerInode(table, port); inode != 0) return inode;
  }
  return 0UL;
}

// One line of a socket table: local and remote address texts, state, inode.
struct Entry {
  std::string local, remote, state;
  unsigned long inode = 0;
};

// The address part of "ADDR:PORT" and its port.
std::pair<std::string_view, unsigned long> Split(const std::string& endpoint) {
  const auto colon = endpoint.find(':');
  if (colon == std::string::npos) return {{}, 0};
  return {std::string_view(endpoint).substr(0, colon), std::strtoul(endpoint.c_str() + colon + 1, nullptr, 16)};
}

// The socket inode of the established connection from 127.0.0.1:`from` to
// 127.0.0.1:`to` that `table` lists, or 0.
unsigned long ConnectionInode(const Table& table, std::uint16_t from, std::uint16_t to) {
  std::ifstream in(table.file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, queues, timer, retransmits, uid, timeout;
    Entry entry;
    if (!(fields >> slot >> entry.local >> entry.remote >> entry.state >> queues >> timer >> retransmits >> uid >>
          timeout >> entry.inode)) {
      continue;
    }
    if (entry.state != kEstablishedState || entry.inode == 0) continue;
    const auto [local_address, local_port] = Split(entry.local);
    const auto [remote_address, remote_port] = Split(entry.remote);
    if (local_address != table.loopback || remote_address != table.loopback) continue;
    if (local_port == from && remote_port == to) return entry.inode;
  }
  return 0;
}

// Whether one of the descriptors of `pid` is the socket `link` names.
bool HoldsSocket(const std::string& pid, const std::string& link) {
  const std::string folder = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;  // gone, or not ours to look into
  bool found = false;
  std::array<char, 64> target{};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string fd = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(fd.c_str(), target.data(), target.size());
    if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == link) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The process holding the socket `inode`: the lowest process id among those
// holding it, or 0. Descriptors are inherited: the lowest id is taken as the
// one that opened it (a child has a higher id in practice).
Result<std::uint32_t> SocketOwner(unsigned long inode) {
  const std::string link = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return errors::Fail(internal::Win32(kErrorGenFailure, "GetExtendedTcpTable"));
  std::uint32_t owner = 0;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == 0) continue;
    if (owner != 0 && pid >= owner) continue;
    if (HoldsSocket(entry->d_name, link)) owner = static_cast<std::uint32_t>(pid);
  }
  ::closedir(proc);
  return owner;
}

}  // namespace

Result<std::uint32_t> GetLoopbackListenerPid(std::uint16_t port) {
  auto inode = ListenerInode(port);
  if (!inode) return errors::Fail(inode.error());
  if (*inode == 0) return errors::Fail(internal::Win32(kErrorNotFound));
  auto owner = SocketOwner(*inode);
  if (!owner) return errors::Fail(owner.error());
  if (*owner == 0) return errors::Fail(internal::Win32(kErrorNotFound));
  return *owner;
}

Result<std::uint32_t> GetLoopbackPeerPid(std::uint16_t local_port, std::uint16_t peer_port) {
  if (::access(kTables[0].file, R_OK) != 0) return errors::Fail(internal::Win32(kErrorGenFailure, "GetExtendedTcpTable"));
  // The client end is the socket bound to the peer's port and connected to ours.
  unsigned long inode = 0;
  for (const Table& table : kTables) {
    inode = ConnectionInode(table, peer_port, local_port);
    if (inode != 0) break;
  }
  if (inode == 0) return errors::Fail(internal::Win32(kErrorNotFound));
  auto owner = SocketOwner(inode);
  if (!owner) return errors::Fail(owner.error());
  if (*owner == 0) return errors::Fail(internal::Win32(kErrorNotFound));
  return *owner;
}

}  // namespace platform::process
