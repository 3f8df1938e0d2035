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
//     other writers' lines). Only a lock the writer takes as its own is
//     waited for: one of another account held without sharing (planted
//     before the folder was taken back) cannot be moved aside while it is
//     held, and is given up on at once, for that line.
//
// The log lives in a folder other accounts may write (the brand's folder
// below ProgramData). The writer works there by handle only: it opens the
// folder once without following a link, and opens, creates, renames,
// compresses and deletes its files by name relative to that handle, never
// through a link. What stands at the name of its log, its lock or a backup is
// taken as its own only when it is a plain file owned by one of
// Options::trusted_owners (or taken over from Options::taken_over_owner),
// judged on the handle opened: a link there is removed as a link, anything
// else moved aside ("<name>.untrusted-<UTC time>", sharedfolder::MoveAside),
// and the file is created anew, exclusively (CREATE_NEW), with the record the
// options give. Nothing else is read, written or compressed. The rotation
// lock's exclusive hold is taken by handle too (Folder::HoldFile), after the
// lock was judged as for a shared hold, and the file held is judged again
// on its handle; another owner's gives up the hold.
//
// The file is opened (created when missing) at the first write and appended
// to; a write after Close opens it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "platform/security.h"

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
  // The owners (SIDs) whose plain files the writer takes as its log, its lock
  // and its backups; empty: any owner.
  std::vector<std::string> trusted_owners;
  // An owner (a SID) whose plain files the writer takes over instead of
  // moving them aside: it gives them to Administrators, with the record, by
  // handle (the account a log is named for, whose own runs made them).
  // Empty: none.
  std::string taken_over_owner;
  // The record of the log and of every backup the writer makes (a renamed
  // log keeps its own), also set by handle on a log or backup it opens whose
  // record differs (a failure to set it is ignored). nullopt: new files take
  // what the folder passes on, and records are left as they are.
  std::optional<platform::security::SecurityDescriptor> log_record;
  // The same for the lock file.
  std::optional<platform::security::SecurityDescriptor> lock_record;
};

class Writer {
 public:
  // A writer for the file `name` in the open folder `folder`; nothing is
  // opened or checked yet.
  Writer(platform::fs::Folder folder, std::string name, Options options = {});
  // A writer for the file at `path`; its folder is opened (Folder::Open,
  // without following a link) at the first write, a missing one being that
  // write's error (ERROR_PATH_NOT_FOUND).
  explicit Writer(localpath::LPath path, Options options = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends `line` (the caller ends it with a line break) with one write
  // call, opening the file first and rotating it when it is full. Fails with
  // the error of opening or writing the file (a link, or a file of another
  // owner that cannot be moved aside, is refused with the error met);
  // failures of rotation (rename, compression, pruning) are not reported:
  // the line then goes to the file as it is. Safe to call from several
  // threads.
  [[nodiscard]] errors::Status Write(std::string_view line);

  // Sets the file's attributes (File::SetAttributes) on a handle opened as
  // Write opens it, without creating the file. Fails with that open's error
  // (ERROR_FILE_NOT_FOUND before the first write) or the call's.
  [[nodiscard]] errors::Status SetAttributes(std::uint32_t attributes);

  // Closes the file (success when it is not open); fails with the close's error.
  [[nodiscard]] errors::Status Close();

  // The file written to.
  [[nodiscard]] const localpath::LPath& Path() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rotatelog
