// Backups of a rotating log: their names, pruning and compression. Internal
// to the rotating writer; every function here runs while the writer holds the
// log's lock exclusively.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/rotatelog/rotatelog.h"

namespace rotatelog::internal {

using Time = std::chrono::system_clock::time_point;

// The backup name of the log file named `base` rotated at `t`: the name
// without its extension, '-', the UTC time as 2006-01-02T15-04-05.000, and the
// extension ("update.log" at 04:05:06.000 gives update-2026-12-17T04-05-06.000.log).
[[nodiscard]] std::string BackupName(std::string_view base, Time t);

// A backup of the log file named `base`, recognised by its name.
struct Backup {
  std::string name;
  Time time;          // the rotation time its name carries
  bool compressed = false;
};
// The backup that `name` denotes, or nullopt when it is none of `base`'s
// backups (plain or with ".gz").
[[nodiscard]] std::optional<Backup> ParseBackup(std::string_view base, std::string_view name);

// Renames the full log file at `path` to a backup named after `now` (a later
// millisecond when that name is taken). Fails with the rename's error.
[[nodiscard]] errors::Status MoveToBackup(const localpath::LPath& path, Time now);

// Applies the options to the backups beside `path`: deletes those beyond
// max_backups (newest kept) and those older than max_age, then compresses the
// plain ones that remain. Failures leave the file concerned as it is.
void Prune(const localpath::LPath& path, const Options& options, Time now);

// Writes `src` gzip-compressed to `dst` (replacing it) and deletes `src`. On
// failure `dst` is deleted again and `src` stays; the error is returned.
[[nodiscard]] errors::Status CompressFile(const localpath::LPath& src, const localpath::LPath& dst);

}  // namespace rotatelog::internal
