/*
 * Names, finds, thins out and compresses the backups of a rotated log. ParseBackup reverses
 * BackupName, so the name alone carries the rotation time that sorting and the age limit use.
 * MoveToBackup renames the full log to a name not yet taken. Prune lists the folder, removes
 * links, skips what OpenOwn refuses, sorts the rest newest first, deletes what exceeds the limits
 * and hands the remaining plain files to CompressFile.
 */
#include "pkg/rotatelog/backups.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/win32_error.h"

namespace rotatelog::internal {
namespace {

namespace fs = platform::fs;

constexpr std::string_view kGzip = ".gz";
constexpr std::size_t kStampLength = 23;  // 2006-01-02T15-04-05.000

// The name split into stem and extension (".log"); a name without '.' has none.
std::pair<std::string_view, std::string_view> SplitExt(std::string_view base) {
  // The last dot counts, so "update.S-1-5-18.log" splits into "update.S-1-5-18" and ".log".
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {base, {}};
  return {base.substr(0, dot), base.substr(dot)};
}

std::string Stamp(Time t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division truncates towards zero, so times before 1970 need a borrow: -1 ms becomes second -1
  // and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::optional<Time> ParseStamp(std::string_view text) {
  if (text.size() != kStampLength) return std::nullopt;
  // Fixed layout: digits everywhere but at the separators.
  constexpr std::string_view kLayout = "dddd-dd-ddTdd-dd-dd.ddd";
  for (std::size_t i = 0; i < kLayout.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kLayout[i] == 'd' ? !digit : text[i] != kLayout[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm reads the fields as UTC, matching gmtime_r in Stamp, so a stamp written there parses
  // back to the same millisecond whatever the local time zone.
  const std::time_t secs = timegm(&tm);
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(num(20, 3));
}

}  // namespace

std::string BackupName(std::string_view base, Time t) {
  auto [stem, ext] = SplitExt(base);
  return fmt::format("{}-{}{}", stem, Stamp(t), ext);
}

std::optional<Backup> ParseBackup(std::string_view base, std::string_view name) {
  auto [stem, ext] = SplitExt(base);
  // The full name is stored before ".gz" is cut off below, because Prune deletes and opens files
  // by it.
  Backup backup{std::string(name), Time{}, false};
  if (name.ends_with(kGzip)) {
    backup.compressed = true;
    name.remove_suffix(kGzip.size());
  }
  // The exact length is tested first, which also keeps the index of the '-' in range. It rejects a
  // log whose stem merely begins with this one: an extra "-1001" makes the name five characters
  // too long.
  if (name.size() != stem.size() + 1 + kStampLength + ext.size() || !name.starts_with(stem) ||
      name[stem.size()] != '-' || !name.ends_with(ext)) {
    return std::nullopt;
  }
  auto time = ParseStamp(name.substr(stem.size() + 1, kStampLength));
  if (!time) return std::nullopt;
  backup.time = *time;
  return backup;
}

errors::Status MoveToBackup(const fs::Folder& folder, std::string_view name, Time now) {
  // Two rotations within one millisecond must not share a name, nor a
  // rotation a name left by an earlier one (or planted by someone else).
  for (int i = 0;; ++i, now += std::chrono::milliseconds(1)) {
    const std::string backup = BackupName(name, now);
    // The rename alone would not notice that only the ".gz" form of a name is taken. If that form
    // exists for 12:00:00.000, the next try is 12:00:00.001.
    if (i < 999 && folder.StatEntry(backup + std::string(kGzip))) continue;
    auto moved = folder.Rename(name, folder, backup);
    if (moved || i >= 999 || moved.error().Code() != platform::kErrorAlreadyExists) return moved;
  }
}

void Prune(const fs::Folder& folder, std::string_view name, const Options& options, const Trust& trust, Time now) {
  auto entries = folder.List();
  if (!entries) return;
  std::vector<Backup> backups;
  for (const auto& entry : *entries) {
    auto b = ParseBackup(name, entry.name);
    if (!b || entry.IsDir()) continue;
    // A link is removed by its own name before anything opens it, so its target is not touched.
    if (entry.IsReparsePoint()) {
      (void)folder.Remove(entry.name);
      continue;
    }
    // Only the writer's own files count; OpenOwn takes the others away.
    auto own = OpenOwn(folder, entry.name, fs::kRead, false, trust);
    if (!own) continue;
    (void)own->Close();
    backups.push_back(std::move(*b));
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.time > b.time; });

  auto plain = [](const Backup& b) {
    return b.compressed ? b.name.substr(0, b.name.size() - kGzip.size()) : b.name;
  };
  std::vector<Backup> kept;
  std::set<std::string> kept_names;  // a backup with and without .gz counts once
  for (auto& b : backups) {
    // The newest come first, so they fill the limit. With max_backups 5 and five names kept, a
    // sixth name is deleted, but the ".gz" twin of a kept plain file stays. Zero means no limit.
    const bool too_many = options.max_backups > 0 && !kept_names.contains(plain(b)) &&
                          kept_names.size() >= static_cast<std::size_t>(options.max_backups);
    // A backup exactly max_age old stays; a max_age of zero turns the age limit off.
    const bool too_old = options.max_age.count() > 0 && b.time < now - options.max_age;
    if (too_many || too_old) {
      (void)folder.Remove(b.name);
      continue;
    }
    kept_names.insert(plain(b));
    kept.push_back(std::move(b));
  }

  if (!options.compress) return;
  for (const auto& b : kept) {
    if (b.compressed) continue;
    auto src = OpenOwn(folder, b.name, fs::kRead, false, trust);
    if (!src) continue;
    (void)CompressFile(folder, std::move(*src), b.name, b.name + std::string(kGzip), trust);
  }
}

errors::Status CompressFile(const fs::Folder& folder, fs::File in, std::string_view src_name,
                            std::string_view dst_name, const Trust& trust) {
  ZARVO_ASSIGN_OR_RETURN(auto out, CreateOwn(folder, dst_name, trust));

  z_stream zs{};
  // windowBits 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    (void)out.Close();
    (void)folder.Remove(dst_name);
    return errors::Fail(errors::Error("gzip: cannot initialise the compressor"));
  }
  // Failures while compressing leave through here, so that the zlib state is freed and no partial
  // file stays behind.
  auto fail = [&](errors::Error error) -> errors::Status {
    deflateEnd(&zs);
    (void)out.Close();
    (void)folder.Remove(dst_name);
    return errors::Fail(std::move(error));
  };

  std::array<std::byte, 64 * 1024> input{};
  std::array<std::byte, 64 * 1024> output{};
  for (bool done = false; !done;) {
    auto n = in.Read(input);
    if (!n) return fail(n.error());
    // A read of zero bytes marks the end of the input. An empty source still gets a complete gzip
    // header and trailer.
    const int flush = *n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(*n);
    int rc = Z_OK;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(output.data());
      zs.avail_out = static_cast<uInt>(output.size());
      rc = deflate(&zs, flush);
      // Z_BUF_ERROR is let through: it only means that no progress was possible, as when the
      // previous call exactly filled the output buffer.
      if (rc == Z_STREAM_ERROR) return fail(errors::Error("gzip: compression failed"));
      const std::size_t have = output.size() - zs.avail_out;
      if (have > 0) {
        if (auto w = out.Write(std::span<const std::byte>(output.data(), have)); !w) return fail(w.error());
      }
    } while (zs.avail_out == 0);
    done = rc == Z_STREAM_END;
  }
  deflateEnd(&zs);
  // Closing can still report a failure, so it is checked before the source is deleted. The fail
  // helper no longer fits here, since the zlib state is already freed.
  if (auto closed = out.Close(); !closed) {
    (void)folder.Remove(dst_name);
    return closed;
  }
  (void)in.Close();
  // Deleting the source comes last, so an earlier failure leaves the plain backup in place.
  return folder.Remove(src_name);
}

}  // namespace rotatelog::internal
