// The owners of loopback TCP listeners and connections, read from the host's
// socket tables (/proc/net/tcp and tcp6) and the processes' descriptor folders
// (/proc/<pid>/fd).
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "process/process_internal.h"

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

// One line of a socket table: the local and remote addresses as the table
// writes them, their ports, the connection state and the socket inode.
struct Entry {
  std::string local_address, remote_address, state;
  unsigned long local_port = 0, remote_port = 0;
  unsigned long inode = 0;
};

// Splits "ADDR:PORT" (port in hexadecimal); false without the colon.
bool Split(const std::string& endpoint, std::string& address, unsigned long& port) {
  const auto colon = endpoint.find(':');
  if (colon == std::string::npos) return false;
  address = endpoint.substr(0, colon);
  port = std::strtoul(endpoint.c_str() + colon + 1, nullptr, 16);
  return true;
}

// The entry one line of a table describes; nullopt for a line that is not one.
std::optional<Entry> ParseEntry(const std::string& line) {
  std::istringstream fields(line);
  std::string slot, local, remote, queues, timer, retransmits, uid, timeout;
  Entry entry;
  if (!(fields >> slot >> local >> remote >> entry.state >> queues >> timer >> retransmits >> uid >> timeout >>
        entry.inode)) {
    return std::nullopt;
  }
  if (!Split(local, entry.local_address, entry.local_port) || !Split(remote, entry.remote_address, entry.remote_port)) {
    return std::nullopt;
  }
  return entry;
}

// The inode of the first socket of the tables that `match(table, entry)`
// accepts, or 0. Fails when the tables cannot be read.
template <typename Match>
Result<unsigned long> FindInode(Match match) {
  if (::access(kTables[0].file, R_OK) != 0) {
    return errors::Fail(internal::Win32(kErrorGenFailure, "GetExtendedTcpTable"));
  }
  for (const Table& table : kTables) {
    std::ifstream in(table.file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      const auto entry = ParseEntry(line);
      if (entry && entry->inode != 0 && match(table, *entry)) return entry->inode;
    }
  }
  return 0UL;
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

// The process holding the socket `inode` found in the tables; ERROR_NOT_FOUND
// when no socket matched or no process holds it.
Result<std::uint32_t> OwnerOf(const Result<unsigned long>& inode) {
  if (!inode) return errors::Fail(inode.error());
  if (*inode == 0) return errors::Fail(internal::Win32(kErrorNotFound));
  ZARVO_ASSIGN_OR_RETURN(auto owner, SocketOwner(*inode));
  if (owner == 0) return errors::Fail(internal::Win32(kErrorNotFound));
  return owner;
}

}  // namespace

Result<std::uint32_t> GetLoopbackListenerPid(std::uint16_t port) {
  return OwnerOf(FindInode([port](const Table& table, const Entry& entry) {
    return entry.state == kListenState &&
           (entry.local_address == table.loopback || entry.local_address == table.any) && entry.local_port == port;
  }));
}

Result<std::uint32_t> GetLoopbackPeerPid(std::uint16_t local_port, std::uint16_t peer_port) {
  // The client end is the socket bound to the peer's port and connected to ours.
  return OwnerOf(FindInode([local_port, peer_port](const Table& table, const Entry& entry) {
    return entry.state == kEstablishedState && entry.local_address == table.loopback &&
           entry.remote_address == table.loopback && entry.local_port == peer_port &&
           entry.remote_port == local_port;
  }));
}

}  // namespace platform::process
