// The simulated snapshots: point-in-time copies of a drive's folder below
// <root>/snapshots/<n>/, each described by <root>/snapshots/<n>.json.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "vss/vss_internal.h"
#include "fs/winpath.h"

namespace platform::sim::vss {

using errors::Fail;
namespace stdfs = std::filesystem;
using platform::vss::GuidFromString;
using platform::vss::GuidToString;

namespace {

stdfs::path Store(const stdfs::path& root) { return root / "snapshots"; }
stdfs::path RecordFile(const stdfs::path& root, int n) { return Store(root) / fmt::format("{}.json", n); }

errors::Error StoreError(std::string_view what, const std::error_code& ec) {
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
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  char buf[32] = {};
  ssize_t got = ::pread(fd, buf, sizeof buf - 1, 0);
  int last = 0;
  if (got > 0) std::from_chars(buf, buf + got, last);
  std::string next = std::to_string(last + 1);
  bool ok = ::ftruncate(fd, 0) == 0 &&
            ::pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size());
  int saved = errno;
  ::close(fd);
  if (!ok) return Fail(StoreError("counter", std::error_code(saved, std::generic_category())));
  return last + 1;
}

// Clears the write bits of every file below `dir`: a snapshot is read-only.
void MakeReadOnly(const stdfs::path& dir) {
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      stdfs::permissions(it->path(), stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                         stdfs::perm_options::remove, ec);
    }
  }
}

}  // namespace

std::string Snapshot::DeviceObject() const { return fmt::format("{}{}", kDevicePrefix, number); }

errors::Result<Snapshot> TakeSnapshot(const stdfs::path& root, Snapshot snapshot) {
  stdfs::path drive = root / "drives" / std::string(1, snapshot.drive);
  std::error_code ec;
  if (!stdfs::is_directory(drive, ec)) {
    return Fail(errors::Error::WithCode(kErrorPathNotFound, fmt::format("no drive {}:", snapshot.drive)));
  }
  auto number = NextNumber(root);
  if (!number) return Fail(number.error());
  snapshot.number = *number;
  stdfs::path copy = Store(root) / std::to_string(snapshot.number);
  // The copy reads through its own descriptors: advisory locks of holders do
  // not stop it, as a snapshot reads past files in use on Windows.
  stdfs::copy(drive, copy, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove_all(copy, ignored);
    return Fail(StoreError("copy", ec));
  }
  MakeReadOnly(copy);
  nlohmann::json record = {{"id", GuidToString(snapshot.id)},  {"set", GuidToString(snapshot.set_id)},
                           {"drive", std::string(1, snapshot.drive)}, {"count", snapshot.count},
                           {"context", snapshot.context}, {"created", snapshot.created}};
  stdfs::path tmp = RecordFile(root, snapshot.number).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << record.dump();
    if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) stdfs::rename(tmp, RecordFile(root, snapshot.number), ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(tmp, ignored);
    stdfs::remove_all(copy, ignored);
    return Fail(StoreError("record", ec));
  }
  return snapshot;
}

errors::Result<std::vector<Snapshot>> ListSnapshots(const stdfs::path& root) {
  std::vector<Snapshot> out;
  std::error_code ec;
  if (!stdfs::is_directory(Store(root), ec)) return out;
  for (const auto& entry : stdfs::directory_iterator(Store(root), ec)) {
    const stdfs::path& p = entry.path();
    if (p.extension() != ".json") continue;
    Snapshot s;
    std::string stem = p.stem().string();
    auto [end, perr] = std::from_chars(stem.data(), stem.data() + stem.size(), s.number);
    if (perr != std::errc() || end != stem.data() + stem.size()) continue;
    std::ifstream in(p);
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
    out.push_back(s);
  }
  if (ec) return Fail(StoreError("list", ec));
  std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.number < b.number; });
  return out;
}

errors::Status DeleteSnapshot(const stdfs::path& root, int number) {
  std::error_code ec;
  // The record goes first: a snapshot half removed is no longer listed.
  stdfs::remove(RecordFile(root, number), ec);
  if (ec) return Fail(StoreError("delete", ec));
  stdfs::remove_all(Store(root) / std::to_string(number), ec);
  if (ec) return Fail(StoreError("delete", ec));
  return {};
}

std::optional<DevicePath> SplitDevicePath(std::string_view path) {
  if (path.size() < kDevicePrefix.size()) return std::nullopt;
  if (!IsSeparator(path[0]) || !IsSeparator(path[1]) || (path[2] != '?' && path[2] != '.')) {
    return std::nullopt;
  }
  for (std::size_t i = 3; i < kDevicePrefix.size(); ++i) {
    bool same = kDevicePrefix[i] == '\\' ? IsSeparator(path[i])
                                          : wintext::EqualFold(kDevicePrefix.substr(i, 1), path.substr(i, 1));
    if (!same) return std::nullopt;
  }
  std::string_view tail = path.substr(kDevicePrefix.size());
  std::size_t digits = 0;
  while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9 || tail[0] == '0') return std::nullopt;
  if (digits < tail.size() && !IsSeparator(tail[digits])) return std::nullopt;
  DevicePath out;
  std::from_chars(tail.data(), tail.data() + digits, out.number);
  out.rest = tail.substr(digits);
  return out;
}

}  // namespace platform::sim::vss
