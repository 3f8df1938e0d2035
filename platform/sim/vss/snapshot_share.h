// How snapshots share files with their drive: every file of a snapshot is a
// host hard link to the drive's file as it was, and the layer's write paths
// give a snapshot its own copy of a file before they change one it shares
// (copy on write). A machine-wide write freeze makes each snapshot one
// instant. Simulation backend only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace platform::sim::snapshots {

// <root>/snapshots: the snapshots, their records and their link indexes.
[[nodiscard]] std::filesystem::path StoreOf(const std::filesystem::path& root);

// True when the host path lies in a snapshot (below <root>/snapshots/): the
// layer changes nothing there.
[[nodiscard]] bool InSnapshot(const std::filesystem::path& root, const std::filesystem::path& host);

// The writers' side of the machine's write freeze, one per machine root and
// process; shared by the handles opened for writing on that machine.
class Gate;
[[nodiscard]] std::shared_ptr<Gate> GateOf(const std::filesystem::path& root);

// Held by one change made through the layer, from its check of the files it
// touches to its end: while any is held, no snapshot is taken, and while a
// snapshot is taken, a new hold waits. Holds nest on a thread. A gate whose
// lock files cannot be opened holds nothing (the change is not stopped).
class WriteHold {
 public:
  explicit WriteHold(std::shared_ptr<Gate> gate);
  explicit WriteHold(const std::filesystem::path& root) : WriteHold(GateOf(root)) {}
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;
  ~WriteHold();

 private:
  std::shared_ptr<Gate> gate_;
  bool held_ = false;
};

// The snapshot taker's side: waits until no change through the layer is
// under way and keeps new ones out while it lives. Fails with the host's
// error when the lock files cannot be made.
class Freeze {
 public:
  [[nodiscard]] static errors::Result<Freeze> Take(const std::filesystem::path& root);
  Freeze(Freeze&& other) noexcept : fds_(std::exchange(other.fds_, {-1, -1})) {}
  Freeze& operator=(Freeze&&) = delete;
  ~Freeze();

 private:
  explicit Freeze(std::pair<int, int> fds) : fds_(fds) {}
  std::pair<int, int> fds_;  // turnstile, freeze
};

// One file of a snapshot: its inode and its path below the snapshot's folder.
struct LinkedFile {
  ino_t inode = 0;
  std::string path;  // relative, '/' separators
};

// Writes <root>/snapshots/<number>.links, the index by which copy on write
// finds a snapshot's link to a file wherever the file has moved since.
[[nodiscard]] errors::Status WriteIndex(const std::filesystem::path& root, int number,
                                        std::vector<LinkedFile> files);
// <root>/snapshots/<number>.links.
[[nodiscard]] std::filesystem::path IndexOf(const std::filesystem::path& root, int number);

// Before a file is changed in place: every live snapshot that shares the
// inode of the open descriptor (or of the regular file at `host`, its links
// followed, as the change follows them) is given its own copy of the present content, mode and times.
// Costs one fstat/lstat when the file has a single link. Never fails: a
// snapshot that cannot keep its copy is deleted, as a shadow copy is whose
// storage runs out. Call it under a WriteHold.
void Unshare(const std::filesystem::path& root, int fd);
void Unshare(const std::filesystem::path& root, const std::filesystem::path& host);

}  // namespace platform::sim::snapshots
