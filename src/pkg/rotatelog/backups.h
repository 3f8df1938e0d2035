// Backups of a rotating log: their names, pruning and compression. Internal
// to the rotating writer; every function here runs while the writer holds the
// log's lock exclusively.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/rotatelog/ownfile.h"
#include "pkg/rotatelog/rotatelog.h"
#include "platform/folder.h"
#include "platform/fs.h"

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

// Renames the full log file `name` of `folder` (the entry itself, by
// handle) to a backup named after `now`: a later millisecond when that name,
// or that name with ".gz", is taken by anything. Fails with the rename's
// error.
[[nodiscard]] errors::Status MoveToBackup(const platform::fs::Folder& folder, std::string_view name, Time now);

// Applies the options to the backups of the log `name` beside it in
// `folder`: a link named like a backup is removed as a link, and one of
// another owner moved aside (OpenOwn); of the others, those beyond
// max_backups (newest kept) and those older than max_age are deleted, then
// the plain ones that remain are compressed. Failures leave the file
// concerned as it is.
void Prune(const platform::fs::Folder& folder, std::string_view name, const Options& options, const Trust& trust,
           Time now);

// Writes the open file `src` (the backup `src_name`) gzip-compressed to a new
// file `dst_name` of `folder` (CreateOwn) and deletes `src_name`. On failure
// `dst_name` is deleted again and `src_name` stays; the error is returned.
[[nodiscard]] errors::Status CompressFile(const platform::fs::Folder& folder, platform::fs::File src,
                                          std::string_view src_name, std::string_view dst_name, const Trust& trust);

}  // namespace rotatelog::internal
