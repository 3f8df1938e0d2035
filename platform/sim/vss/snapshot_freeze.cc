// The machine-wide write freeze: changes through the layer hold a shared lock
// on <root>/state/snapshots.freeze, a snapshot being taken an exclusive one.
// New changes pass a turnstile (<root>/state/snapshots.turnstile) first, which
// a waiting snapshot closes, so that a steady stream of changes cannot keep it
// waiting for ever. Within a process, one shared lock stands for all of its
// threads' holds on a machine.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "machine/host_error.h"
#include "platform/win32_error.h"
#include "vss/snapshot_share.h"

namespace platform::sim::snapshots {

namespace stdfs = std::filesystem;

namespace {

std::pair<stdfs::path, stdfs::path> LockFiles(const stdfs::path& root) {
  return {root / "state" / "snapshots.turnstile", root / "state" / "snapshots.freeze"};
}

int OpenLock(const stdfs::path& file) {
  std::error_code ec;
  stdfs::create_directories(file.parent_path(), ec);
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

void Lock(int fd, int how) {
  while (::flock(fd, how) != 0 && errno == EINTR) {
  }
}

}  // namespace

class Gate {
 public:
  explicit Gate(const stdfs::path& root) {
    auto [turnstile, freeze] = LockFiles(root);
    turnstile_fd_ = OpenLock(turnstile);
    freeze_fd_ = OpenLock(freeze);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    if (turnstile_fd_ >= 0) ::close(turnstile_fd_);
    if (freeze_fd_ >= 0) ::close(freeze_fd_);
  }

  bool Enter() {
    if (turnstile_fd_ < 0 || freeze_fd_ < 0) return false;
    int& depth = Depth();
    if (depth > 0) {  // this thread holds already: a nested change
      ++depth;
      std::lock_guard lock(count_mu_);
      ++count_;
      return true;
    }
    std::lock_guard entry(entry_mu_);
    Lock(turnstile_fd_, LOCK_SH);
    {
      std::lock_guard lock(count_mu_);
      if (count_++ == 0) Lock(freeze_fd_, LOCK_SH);
    }
    Lock(turnstile_fd_, LOCK_UN);
    ++depth;
    return true;
  }

  void Leave() {
    --Depth();
    std::lock_guard lock(count_mu_);
    if (--count_ == 0) Lock(freeze_fd_, LOCK_UN);
  }

 private:
  // This thread's holds on this gate.
  int& Depth() {
    thread_local std::vector<std::pair<const Gate*, int>> depths;
    for (auto& [gate, depth] : depths) {
      if (gate == this) return depth;
    }
    std::erase_if(depths, [](const auto& entry) { return entry.second == 0; });
    return depths.emplace_back(this, 0).second;
  }

  int turnstile_fd_ = -1;
  int freeze_fd_ = -1;
  std::mutex entry_mu_;  // one thread of the process at the turnstile at a time
  std::mutex count_mu_;
  int count_ = 0;  // holds of the process's threads
};

std::shared_ptr<Gate> GateOf(const stdfs::path& root) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<Gate>> gates;
  std::lock_guard lock(mu);
  auto& gate = gates[root.string()];
  if (!gate) {
    // Tests make many machines in one process: gates of other machines that
    // no handle uses any more are let go.
    if (gates.size() > 8) {
      std::erase_if(gates, [&](const auto& entry) { return entry.second && entry.second.use_count() == 1; });
    }
    auto made = std::make_shared<Gate>(root);
    gates[root.string()] = made;
    return made;
  }
  return gate;
}

WriteHold::WriteHold(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) { held_ = gate_ && gate_->Enter(); }

WriteHold::~WriteHold() {
  if (held_) gate_->Leave();
}

errors::Result<Freeze> Freeze::Take(const stdfs::path& root) {
  auto [turnstile, freeze] = LockFiles(root);
  const int turnstile_fd = OpenLock(turnstile);
  const int freeze_fd = turnstile_fd < 0 ? -1 : OpenLock(freeze);
  if (freeze_fd < 0) {
    const int error = errno;
    if (turnstile_fd >= 0) ::close(turnstile_fd);
    const std::uint32_t code = Win32FromErrno(error);
    return errors::Fail(errors::Error::WithCode(code, fmt::format("snapshot freeze: {}", SystemMessage(code))));
  }
  Lock(turnstile_fd, LOCK_EX);
  Lock(freeze_fd, LOCK_EX);
  return Freeze({turnstile_fd, freeze_fd});
}

Freeze::~Freeze() {
  // Closing drops the locks: the freeze first, then the turnstile.
  if (fds_.second >= 0) ::close(fds_.second);
  if (fds_.first >= 0) ::close(fds_.first);
}

}  // namespace platform::sim::snapshots
