// Delete-on-reboot moves: recorded in order under <root>/state/, carried out
// by machine::Reboot.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/identity.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/resolve.h"
#include "taskscheduler/taskscheduler_internal.h"
#include "vss/snapshot_share.h"

namespace platform {

using errors::Fail;
using errors::Failf;
namespace {

namespace stdfs = std::filesystem;

stdfs::path PendingFile(const stdfs::path& root) { return root / "state" / "pending-deletes.jsonl"; }

// The record, opened and locked exclusively (one writer or reboot at a time).
class LockedRecord {
 public:
  explicit LockedRecord(const stdfs::path& root) {
    std::error_code ec;
    stdfs::create_directories(root / "state", ec);
    fd_ = ::open(PendingFile(root).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~LockedRecord() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

namespace fs {

Status MoveFileDelayUntilReboot(std::string_view path) {
  constexpr std::string_view kOp = "MoveFileEx";
  auto identity = CurrentIdentity();
  if (!identity) return Fail(identity.error().Wrap(fmt::format("{} {}", kOp, path)));
  if (!identity->elevated && !identity->IsSystem()) return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  auto r = sim::Resolve(kOp, path);
  if (!r) return Fail(r.error());
  if (sim::snapshots::InSnapshot(r->root, r->host)) return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  LockedRecord record(r->root);
  std::string line = nlohmann::json(r->full).dump() + "\n";
  if (record.fd() < 0 || ::write(record.fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  }
  return {};
}

}  // namespace fs

namespace machine {

Result<std::vector<std::string>> Reboot(const stdfs::path& root) {
  std::error_code ec;
  if (!stdfs::is_regular_file(root / "machine.json", ec)) {
    return Failf("reboot {}: no machine.json, not a machine root", root.string());
  }
  LockedRecord record(root);
  if (record.fd() < 0) return Failf("reboot {}: cannot open the pending moves", root.string());
  std::string text;
  char buf[4096];
  ::lseek(record.fd(), 0, SEEK_SET);
  for (ssize_t n; (n = ::read(record.fd(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));

  std::vector<std::string> deleted;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto j = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!j.is_string()) continue;
    std::string path = j.get<std::string>();
    auto host = ToHost(root, path);
    struct stat st {};
    if (!host || ::lstat(host->c_str(), &st) != 0) continue;  // gone already
    // A folder goes only when its entries went before it.
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(host->c_str()) : ::unlink(host->c_str());
    if (rc == 0) deleted.push_back(std::move(path));
  }
  if (::ftruncate(record.fd(), 0) != 0) return Failf("reboot {}: cannot clear the pending moves", root.string());
  // Windows starts again: the boot triggers fire, after the moves (their
  // delays on the machine clock); a task that cannot start is recorded as its
  // last result.
  (void)taskscheduler::internal::FireEvent(root, taskscheduler::TriggerType::Boot, {}, true);
  return deleted;
}

}  // namespace machine
}  // namespace platform
