// The simulated snapshots: a drive's tree at one instant below
// <root>/snapshots/<n>/ (its files shared with the drive until changed, see
// snapshot_share.h), each described by <root>/snapshots/<n>.json.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "vss/vss_internal.h"
#include "fs/winpath.h"
#include "process/process_internal.h"

namespace platform::sim::vss {

using errors::Fail;
namespace stdfs = std::filesystem;
using platform::vss::GuidFromString;
using platform::vss::GuidToString;

namespace {

stdfs::path Store(const stdfs::path& root) { return snapshots::StoreOf(root); }
stdfs::path RecordFile(const stdfs::path& root, int n) { return Store(root) / fmt::format("{}.json", n); }

errors::Error StoreError(std::string_view what, const std::error_code& ec) {
  // Callers see just two codes: disk full, or access denied for whatever else went wrong.
  std::uint32_t code = ec == std::errc::no_space_on_device ? kErrorDiskFull : kErrorAccessDenied;
  return errors::Error::WithCode(code, fmt::format("snapshot store: {}: {}", what, SystemMessage(code)));
}

// The next snapshot number of the machine: numbers are never given twice, so a
// device path kept after its snapshot is gone never reaches a newer one.
errors::Result<int> NextNumber(const stdfs::path& root) {
  std::error_code ec;
  stdfs::create_directories(Store(root), ec);
  if (ec) return Fail(StoreError("create", ec));
  stdfs::path counter = Store(root) / "counter";
  int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(StoreError("counter", std::error_code(errno, std::generic_category())));
  // The lock makes reading and raising the counter one step between processes, so two takers
  // cannot get the same number. Closing the descriptor releases it. The empty loop repeats only
  // when a signal interrupts the wait.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  char buf[32] = {};
  ssize_t got = ::pread(fd, buf, sizeof buf - 1, 0);
  // A counter file just created is empty and leaves this at 0, so the first snapshot is number 1.
  int last = 0;
  if (got > 0) std::from_chars(buf, buf + got, last);
  std::string next = std::to_string(last + 1);
  bool ok = ::ftruncate(fd, 0) == 0 &&
            ::pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size());
  // errno is saved before close, which may overwrite it.
  int saved = errno;
  ::close(fd);
  if (!ok) return Fail(StoreError("counter", std::error_code(saved, std::generic_category())));
  return last + 1;
}

// True when the process that owns a snapshot has ended (its id gone, reused
// by another process, or not yet reaped).
bool OwnerEnded(const Snapshot& s) {
  // A pid of 0 means that no owner was recorded; such a snapshot does not end with a process and
  // is kept.
  if (s.owner_pid == 0) return false;
  auto process = platform::process::internal::ReadHostProcess(s.owner_pid);
  return !process || process->start_ticks != s.owner_start || process->state == 'Z';
}

// Under the freeze, so that no snapshot is being made: deletes the snapshots
// whose owner has ended, and what a taker that ended halfway left.
void Reclaim(const stdfs::path& root) {
  auto list = ListSnapshots(root);
  // Without a reliable list every tree would look like an orphan, so nothing is reclaimed when
  // listing fails.
  if (!list) return;
  std::set<int> live;
  for (const auto& s : *list) {
    if (OwnerEnded(s)) {
      (void)DeleteSnapshot(root, s.number);
    } else {
      live.insert(s.number);
    }
  }
  // Numbers are gathered first and deleted afterwards, so the folder is not changed while it is
  // being read. A number may appear twice, from "4" and "4.links"; the second deletion finds
  // nothing left and does no harm.
  std::vector<int> orphans;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(Store(root), ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The stem ends at the first dot, so "4", "4.links" and "4.json.tmp" all give 4. Names such as
    // "counter" and "trash" are no numbers and are passed over.
    const std::string stem = name.substr(0, name.find('.'));
    int number = 0;
    auto [end, perr] = std::from_chars(stem.data(), stem.data() + stem.size(), number);
    if (perr != std::errc() || end != stem.data() + stem.size() || stem.empty() || live.contains(number)) continue;
    if (name == stem || name.ends_with(".links") || name.ends_with(".tmp")) orphans.push_back(number);
  }
  for (int number : orphans) {
    std::error_code ignored;
    // DeleteSnapshot does not know the temporary record, so it is removed here.
    stdfs::remove(RecordFile(root, number).string() + ".tmp", ignored);
    (void)DeleteSnapshot(root, number);
  }
  // Trees moved aside by removers that ended before they were done.
  for (auto it = stdfs::directory_iterator(Store(root) / "trash", ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto first = name.find('.');
    std::uint32_t pid = 0;
    if (first == std::string::npos) continue;
    // Names in the trash are number, pid and a running count, as DeleteSnapshot builds them. In
    // "4.812.0" parsing starts after the first dot and stops at the second, giving pid 812.
    std::from_chars(name.data() + first + 1, name.data() + name.size(), pid);
    if (pid != 0 && platform::process::internal::ReadStartTicks(pid)) continue;  // still at work, it seems
    std::error_code ignored;
    stdfs::remove_all(it->path(), ignored);
  }
}

}  // namespace

std::string Snapshot::DeviceObject() const { return fmt::format("{}{}", kDevicePrefix, number); }

// Steps run from least to most visible: freeze, reclaim, number, linked tree, index, and last the
// record, which is what makes ListSnapshots see the snapshot. The result is the caller's Snapshot
// with its number filled in. A failed attempt uses up its number once NextNumber has given it.
errors::Result<Snapshot> TakeSnapshot(const stdfs::path& root, Snapshot snapshot) {
  stdfs::path drive = root / "drives" / std::string(1, snapshot.drive);
  std::error_code ec;
  if (!stdfs::is_directory(drive, ec)) {
    return Fail(errors::Error::WithCode(kErrorPathNotFound, fmt::format("no drive {}:", snapshot.drive)));
  }
  // Held until this function returns. Reclaim relies on it, since a snapshot still being made has
  // a tree but no record and would look like an orphan.
  auto freeze = snapshots::Freeze::Take(root);
  if (!freeze) return Fail(freeze.error());
  Reclaim(root);
  auto number = NextNumber(root);
  if (!number) return Fail(number.error());
  snapshot.number = *number;
  const stdfs::path copy = Store(root) / std::to_string(snapshot.number);
  // Undoes the work of a failed attempt, index first and then tree. Errors of the cleanup are
  // dropped so that the first failure is the one reported.
  auto discard = [&](errors::Error error) -> errors::Result<Snapshot> {
    std::error_code ignored;
    stdfs::remove(snapshots::IndexOf(root, snapshot.number), ignored);
    stdfs::remove_all(copy, ignored);
    return Fail(std::move(error));
  };
  std::vector<snapshots::LinkedFile> files;
  if (auto linked = LinkTree(drive, copy, files); !linked) return discard(linked.error());
  if (auto indexed = snapshots::WriteIndex(root, snapshot.number, std::move(files)); !indexed) {
    return discard(indexed.error());
  }
  nlohmann::json record = {{"id", GuidToString(snapshot.id)},  {"set", GuidToString(snapshot.set_id)},
                           {"drive", std::string(1, snapshot.drive)}, {"count", snapshot.count},
                           {"context", snapshot.context}, {"created", snapshot.created}};
  // The start time goes with the pid because pids are reused; OwnerEnded compares both. Without an
  // owner the entry is left out and reads back as pid 0.
  if (snapshot.owner_pid != 0) record["owner"] = {{"pid", snapshot.owner_pid}, {"start", snapshot.owner_start}};
  // The record is written under another name and renamed, so a reader finds a whole record or
  // none. The extension ".tmp" also keeps ListSnapshots from picking it up.
  stdfs::path tmp = RecordFile(root, snapshot.number).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << record.dump();
    // A failed open or write leaves the stream in a failed state, so this one check covers all
    // three steps. The block then closes the file before the rename.
    if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) stdfs::rename(tmp, RecordFile(root, snapshot.number), ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(tmp, ignored);
    return discard(StoreError("record", ec));
  }
  return snapshot;
}

errors::Result<std::vector<Snapshot>> ListSnapshots(const stdfs::path& root) {
  std::vector<Snapshot> out;
  std::error_code ec;
  // A store that was not created yet is an empty list, not an error.
  if (!stdfs::is_directory(Store(root), ec)) return out;
  for (const auto& entry : stdfs::directory_iterator(Store(root), ec)) {
    const stdfs::path& p = entry.path();
    if (p.extension() != ".json") continue;
    Snapshot s;
    std::string stem = p.stem().string();
    auto [end, perr] = std::from_chars(stem.data(), stem.data() + stem.size(), s.number);
    if (perr != std::errc() || end != stem.data() + stem.size()) continue;
    std::ifstream in(p);
    // With exceptions turned off, unreadable text gives a discarded value, which is not an object
    // and is skipped below.
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) continue;  // being written or damaged: not a snapshot
    auto id = GuidFromString(j.value("id", ""));
    auto set = GuidFromString(j.value("set", ""));
    std::string drive = j.value("drive", "");
    if (!id || !set || drive.size() != 1) continue;
    s.id = *id;
    s.set_id = *set;
    s.drive = drive[0];
    s.count = j.value("count", 1);
    s.context = j.value("context", 0);
    s.created = j.value("created", std::int64_t{0});
    if (const auto owner = j.find("owner"); owner != j.end() && owner->is_object()) {
      s.owner_pid = owner->value("pid", std::uint32_t{0});
      s.owner_start = owner->value("start", std::uint64_t{0});
    }
    out.push_back(s);
  }
  if (ec) return Fail(StoreError("list", ec));
  // Directory order is arbitrary; sorting by number gives the order in which the numbers were
  // handed out.
  std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.number < b.number; });
  return out;
}

errors::Status DeleteSnapshot(const stdfs::path& root, int number) {
  std::error_code ec;
  // The record goes first: a snapshot half removed is no longer listed.
  stdfs::remove(RecordFile(root, number), ec);
  if (ec) return Fail(StoreError("delete", ec));
  // Then the index: copy on write no longer serves it.
  stdfs::remove(snapshots::IndexOf(root, number), ec);
  if (ec) return Fail(StoreError("delete", ec));
  // The tree is moved aside first, so that of two removers (a delete and a
  // reclaim) one takes it and the other finds it gone.
  static std::atomic<std::uint64_t> counter{0};
  // Pid and running count make the name unique between processes and between threads of one
  // process. The pid also lets Reclaim tell whether the remover is still running.
  const stdfs::path trash = Store(root) / "trash" / fmt::format("{}.{}.{}", number, ::getpid(), counter.fetch_add(1));
  stdfs::create_directories(trash.parent_path(), ec);
  if (::rename((Store(root) / std::to_string(number)).c_str(), trash.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(StoreError("delete", std::error_code(errno, std::generic_category())));
  }
  stdfs::remove_all(trash, ec);
  if (ec) return Fail(StoreError("delete", ec));
  return {};
}

std::optional<DevicePath> SplitDevicePath(std::string_view path) {
  // This length check is what allows the loop below to index `path` over the whole prefix.
  if (path.size() < kDevicePrefix.size()) return std::nullopt;
  if (!IsSeparator(path[0]) || !IsSeparator(path[1]) || (path[2] != '?' && path[2] != '.')) {
    return std::nullopt;
  }
  for (std::size_t i = 3; i < kDevicePrefix.size(); ++i) {
    // A backslash in the prefix matches either separator; other characters match without regard to
    // case.
    bool same = kDevicePrefix[i] == '\\' ? IsSeparator(path[i])
                                          : wintext::EqualFold(kDevicePrefix.substr(i, 1), path.substr(i, 1));
    if (!same) return std::nullopt;
  }
  std::string_view tail = path.substr(kDevicePrefix.size());
  std::size_t digits = 0;
  while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
  // Nine digits at most keep the number within int: 999999999 is below 2147483647. Refusing a
  // leading zero leaves one spelling per snapshot and rules out number 0. The test for no digits
  // comes first, so an empty tail is not indexed.
  if (digits == 0 || digits > 9 || tail[0] == '0') return std::nullopt;
  if (digits < tail.size() && !IsSeparator(tail[digits])) return std::nullopt;
  DevicePath out;
  std::from_chars(tail.data(), tail.data() + digits, out.number);
  // The rest keeps its leading separator: "12\Users" gives number 12 and "\Users", while "3" gives
  // an empty rest.
  out.rest = tail.substr(digits);
  return out;
}

}  // namespace platform::sim::vss
