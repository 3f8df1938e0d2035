// Copy on write for files that snapshots share with their drive. A
// snapshot's index (<n>.links: "<inode>\t<path>\0" per file) finds its link
// to an inode wherever the drive's file has moved since; the link is replaced
// by a copy under <root>/state/snapshots.cow, which serialises the copies of
// the machine, so that two writers of one file never copy it twice.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "machine/host_error.h"
#include "platform/win32_error.h"
#include "vss/snapshot_share.h"
#include "vss/vss_internal.h"

namespace platform::sim::snapshots {

namespace stdfs = std::filesystem;

namespace {

// Gives each snapshot that shares an inode its own copy before the drive's file is changed.
// Unshare drops out early for files with a single link; otherwise UnshareInode lists the index
// files, takes the copy lock, looks the inode up through LoadIndex and has CopyOut swap each link
// that is still shared. WriteIndex produces the files that LoadIndex parses, so the two must agree
// on the format. The parsed indexes are kept in a cache that the threads of the process share
// under index_mu.
constexpr std::string_view kIndexExtension = ".links";

using Index = std::unordered_multimap<ino_t, std::string>;

// Indexes read by this process, by file; a snapshot's index never changes.
struct CachedIndex {
  // Inode of the index file itself when it was read. The cache is keyed by path, so this is what
  // shows that another file now stands under the same name and has to be read.
  ino_t file_inode = 0;
  // Shared, so that a thread still walking an index keeps it alive when Indexes drops the cache
  // entry.
  std::shared_ptr<const Index> index;
};
// Guards the cache only. Files are read and parsed outside it, so two threads may parse the same
// index, and the later one's result stays.
std::mutex index_mu;
std::map<std::string, CachedIndex> index_cache;

// Null when the file cannot be found or opened; UnshareInode then passes over that snapshot.
std::shared_ptr<const Index> LoadIndex(const stdfs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return nullptr;
  {
    std::lock_guard lock(index_mu);
    auto it = index_cache.find(file.string());
    if (it != index_cache.end() && it->second.file_inode == st.st_ino) return it->second.index;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  auto index = std::make_shared<Index>();
  std::string_view rest(all);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Only the first tab splits, so a path may hold tabs itself: "71\tUsers/a.txt" gives inode 71
    // and the path Users/a.txt. Entries without a tab or a leading number are skipped.
    const auto tab = entry.find('\t');
    ino_t inode = 0;
    if (tab == std::string_view::npos || std::from_chars(entry.data(), entry.data() + tab, inode).ec != std::errc()) {
      continue;
    }
    // An inode can occur more than once, as a file with several hard links has several paths in
    // one snapshot.
    index->emplace(inode, std::string(entry.substr(tab + 1)));
  }
  std::lock_guard lock(index_mu);
  index_cache[file.string()] = {st.st_ino, index};
  return index;
}

// Held while the machine's copies are made.
class CopyLock {
 public:
  explicit CopyLock(const stdfs::path& root) {
    std::error_code ec;
    stdfs::create_directories(root / "state", ec);
    fd_ = ::open((root / "state" / "snapshots.cow").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ >= 0) {
      // flock belongs to the open file, and each CopyLock opens its own, so this also keeps out
      // other threads of the same process. A signal may interrupt the wait, hence the retry.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  CopyLock(const CopyLock&) = delete;
  CopyLock& operator=(const CopyLock&) = delete;
  ~CopyLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// Passing null offsets makes both calls use the descriptors' own positions, so sendfile carries on
// where copy_file_range stopped. Zero bytes means the end of the source; the 1 GiB is just an
// upper limit for each call.
bool CopyContent(int from, int to) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean that this kernel or pair of files does not support the call, so the slower
    // way is tried. Others, such as a full disk, end the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  for (;;) {
    ssize_t n = ::sendfile(to, from, nullptr, std::size_t{1} << 30);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Replaces the snapshot's link `target` to the inode described by `st` with
// a copy of it. False when the copy cannot be made (the link stays).
bool CopyOut(const stdfs::path& root, const stdfs::path& target, const struct stat& st) {
  static std::atomic<std::uint64_t> counter{0};
  const stdfs::path folder = StoreOf(root) / "cow";
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  // Process id and counter keep the names of concurrent copies apart, e.g. 4120.0 and 4120.1. The
  // folder lies in the store, next to the snapshots, as rename cannot cross file systems.
  const stdfs::path tmp = folder / fmt::format("{}.{}", ::getpid(), counter.fetch_add(1));
  const int from = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return false;
  const int to = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = to >= 0 && CopyContent(from, to);
  ::close(from);
  if (to >= 0) {
    // Set after the content, because writing would move the modification time again.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::fchmod(to, st.st_mode & 07777) == 0 && ::futimens(to, times) == 0;
    // close comes first in the expression so that it runs even after a failure; some file systems
    // report a failed write only here.
    ok = ::close(to) == 0 && ok;
  }
  // Swaps the link in one step: whoever opens the target finds either the shared inode or the
  // finished copy.
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// The numbers of the snapshots that have an index, by index file.
std::map<int, stdfs::path> Indexes(const stdfs::path& root) {
  std::map<int, stdfs::path> out;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(StoreOf(root), ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    const stdfs::path& p = it->path();
    // Also passes over the snapshot folders and an unfinished "3.links.tmp", whose extension is
    // ".tmp".
    if (p.extension() != kIndexExtension) continue;
    const std::string stem = p.stem().string();
    int number = 0;
    auto [end, perr] = std::from_chars(stem.data(), stem.data() + stem.size(), number);
    if (perr == std::errc() && end == stem.data() + stem.size()) out[number] = p;
  }
  // Forget the indexes of snapshots that are gone.
  std::lock_guard lock(index_mu);
  // The cache can hold indexes of several machines; the prefix limits the clean-up to this one.
  const std::string prefix = StoreOf(root).string() + "/";
  std::erase_if(index_cache, [&](const auto& entry) {
    if (!entry.first.starts_with(prefix)) return false;
    return std::none_of(out.begin(), out.end(), [&](const auto& live) { return live.second == entry.first; });
  });
  return out;
}

void UnshareInode(const stdfs::path& root, const struct stat& st) {
  // Callers hold a write hold, so no snapshot appears meanwhile.
  const auto indexes = Indexes(root);
  if (indexes.empty()) return;
  CopyLock lock(root);
  for (const auto& [number, file] : indexes) {
    auto index = LoadIndex(file);
    if (!index) continue;
    auto [first, last] = index->equal_range(st.st_ino);
    bool failed = false;
    for (auto it = first; it != last && !failed; ++it) {
      const stdfs::path target = StoreOf(root) / std::to_string(number) / it->second;
      struct stat linked {};
      // Another writer may have made the copy while this one waited for the lock. If the target
      // was inode 71 and is now 90, it no longer shares anything with the file about to change.
      if (::lstat(target.c_str(), &linked) != 0 || linked.st_dev != st.st_dev || linked.st_ino != st.st_ino) {
        continue;  // given its own copy before, or gone
      }
      failed = !CopyOut(root, target, st);
    }
    // Without its copy the snapshot would show the coming change, so it is given up; the loop goes
    // on with the others.
    if (failed) (void)vss::DeleteSnapshot(root, number);
  }
}

}  // namespace

stdfs::path StoreOf(const stdfs::path& root) { return root / "snapshots"; }

stdfs::path IndexOf(const stdfs::path& root, int number) {
  return StoreOf(root) / fmt::format("{}{}", number, kIndexExtension);
}

bool InSnapshot(const stdfs::path& root, const stdfs::path& host) {
  const std::string store = StoreOf(root).string();
  const std::string& path = host.native();
  // The character after the prefix decides: /m/snapshots and /m/snapshots/3 are inside,
  // /m/snapshots2 is not. The comparison is on text, with no links resolved.
  return path.starts_with(store) && (path.size() == store.size() || path[store.size()] == '/');
}

errors::Status WriteIndex(const stdfs::path& root, int number, std::vector<LinkedFile> files) {
  std::string text;
  for (const auto& f : files) fmt::format_to(std::back_inserter(text), "{}\t{}", f.inode, f.path), text += '\0';
  const stdfs::path file = IndexOf(root, number);
  // Written under another name and renamed, so that a reader never finds half an index. The
  // stream's block ends before the rename, which closes the file first.
  const stdfs::path tmp = file.string() + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream does not say why it failed, so any write error is reported as a full disk.
    if (!out.flush()) ec = std::make_error_code(std::errc::no_space_on_device);
  }
  if (!ec) stdfs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(tmp, ignored);
    const std::uint32_t code = Win32FromErrno(ec.value());
    return errors::Fail(errors::Error::WithCode(code, fmt::format("snapshot index: {}", SystemMessage(code))));
  }
  return {};
}

void Unshare(const stdfs::path& root, int fd) {
  struct stat st {};
  // More than one link only means the file may be shared, since the drive can have hard links of
  // its own; the indexes decide.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return;
  UnshareInode(root, st);
}

void Unshare(const stdfs::path& root, const stdfs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return;
  UnshareInode(root, st);
}

}  // namespace platform::sim::snapshots
