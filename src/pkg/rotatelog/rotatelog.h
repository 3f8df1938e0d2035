// A log file that rotates itself: once the file has reached its size limit,
// the next write renames it to a backup named after the moment of rotation
// ("update.S-1-5-18-2026-12-17T04-05-06.000.log", the time in UTC), compresses
// the backup with gzip (".gz" appended) and starts a new file. Backups beyond
// the count limit, and backups older than the age limit, are deleted.
//
// Several writers may append to the same file at once, in one process or in
// several, without losing or mixing lines:
//   - The file is opened for appending and every Write is one write call, so
//     lines of different writers never interleave.
//   - A lock file beside the log ("<file>.lock") orders writes and rotation:
//     a writer holds it shared (an ordinary open) while it checks its file and
//     writes one line; rotation holds it exclusively (an open without
//     sharing) while it renames, compresses and prunes. Only a file that has
//     reached the limit is ever renamed, so a writer that finds its open file
//     below the limit while holding the lock knows that file is still the
//     current one; a writer whose file has reached the limit (its own, or one
//     another writer has rotated away meanwhile) rotates or, when another
//     writer already did, simply opens the current file again.
//   - A lock that stays unavailable for a minute (a stuck process) is given up
//     on rather than stopping the program: the line is written without it,
//     and a full file is then not rotated (renaming it unlocked could lose
//     other writers' lines).
//
// The file is opened (created when missing, permissions 0666) at the first
// write and appended to; a write after Close opens it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace rotatelog {

struct Options {
  // A file that has reached this many bytes is rotated before the next write
  // (it can exceed the limit by the lines written just before).
  std::uint64_t max_size = 100ULL * 1024 * 1024;
  // Backups older than this, by the time in their names, are deleted; zero
  // keeps them whatever their age.
  std::chrono::hours max_age = std::chrono::hours(120 * 24);
  // At most this many backups are kept, the newest; zero keeps them all.
  int max_backups = 5;
  // Backups are compressed with gzip.
  bool compress = true;
};

class Writer {
 public:
  // A writer for the file at `path`; nothing is opened or checked yet.
  explicit Writer(localpath::LPath path, Options options = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends `line` (the caller ends it with a line break) with one write
  // call, opening the file first and rotating it when it is full. Fails with
  // the error of opening or writing the file; failures of rotation (rename,
  // compression, pruning) are not reported: the line then goes to the file
  // as it is. Safe to call from several threads.
  [[nodiscard]] errors::Status Write(std::string_view line);

  // Closes the file (success when it is not open); fails with the close's error.
  [[nodiscard]] errors::Status Close();

  // The file written to.
  [[nodiscard]] const localpath::LPath& Path() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rotatelog
