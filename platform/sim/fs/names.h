// One name per entry whatever its letter case: finding a folder's entry by a
// name compared as Windows compares names, and the lock under which a new
// name is made. Simulation backend only.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::sim {

// The host entry of `folder` whose name equals `name` without regard to
// letter case (the entry of that very spelling first), or `folder / name`
// when there is none or the folder cannot be read.
[[nodiscard]] std::filesystem::path StoredEntry(const std::filesystem::path& folder, std::string_view name);

// The lock on the names of one host folder, shared by every process and
// thread of the machine: whoever makes a name in a folder (a file, a folder,
// a link, a rename's target) looks for the name under this lock, so that two
// creators of names that differ only in case cannot both miss and make two
// entries. Held only around the look-up and the one host call that makes the
// name. Released when destroyed.
class NameLock {
 public:
  NameLock() = default;
  NameLock(NameLock&& other) noexcept;
  NameLock& operator=(NameLock&& other) noexcept;
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;
  ~NameLock();

  // Locks the names of the host folder `folder` of the machine at `root`
  // (the lock files are state/names/<n> below the root, one per hash of the
  // folder's identity, so a folder reached through a link or another case is
  // one folder). Blocks while another holder has it. Never fails: a folder
  // that does not exist has no names to guard, and a lock file that cannot be
  // opened leaves the caller unlocked (the host call decides, as without a
  // lock); both give a lock that holds nothing.
  [[nodiscard]] static NameLock Take(const std::filesystem::path& root, const std::filesystem::path& folder);

  void Release();

 private:
  explicit NameLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A new name made under its folder's lock: `host` is the entry to make, the
// name as given unless an entry of another case exists by the time the lock
// is held (then that entry).
struct NewName {
  NameLock lock;
  std::filesystem::path host;
};

// Takes the lock of the folder of `host` (a mapped host path whose last name
// may not exist yet) and looks the last name up again. Never fails (see
// NameLock::Take).
[[nodiscard]] NewName LockNewName(const std::filesystem::path& root, const std::filesystem::path& host);

}  // namespace platform::sim
