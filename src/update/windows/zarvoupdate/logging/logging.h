// The process log's destination: a rotating file per identifier (the
// updater's Windows user, by SID) in a shared folder, or standard error.
//
// Lines in the file read "pid:<process id> 2006/01/02 15:04:05.000000 <message>";
// lines to standard error carry no pid.
#pragma once

#include <functional>
#include <string_view>

#include "pkg/path/localpath/localpath.h"

namespace logging {

// Points the process log at the rotating file `GenerateName` gives (100 MB a
// file, backups kept 120 days and at most 5, gzip-compressed, UTC times in
// their names; rotatelog.h), which several processes may append to at once.
// In order: opens the folder, creating it when missing (failure ignored), and
// a run as SYSTEM or elevated takes it back for Administrators
// (sharedfolder::OpenBrandFolder); sets the line prefix to "pid:%d " with the
// date and time, sends the lines to the file (opened at the first line), sets
// the file's attributes to normal (clearing read-only; failure logged as
// "Warning: Failed to set permissions on log file: %v"; the file does not
// exist yet on the first run for an identifier, so that run's log begins
// with this line), and removes old-style log files (CleanupOldLogFiles).
//
// The folder may be written by every user, so the writer works in it by
// handle, never through a link (rotatelog.h): its log, lock and backups are
// its own only when they are plain files owned by SYSTEM or Administrators,
// or, for a run that is not elevated, by the run's own account; a run as
// SYSTEM or elevated takes over (gives to Administrators, by handle) those
// of the account the file is named for, which its own runs made; anything
// else there is removed as a link or moved aside. The log and its backups
// are readable and writable (and deletable, for its rotation) by the
// account the file is named after (the run's own when there is no
// identifier), SYSTEM and Administrators only; the lock is that account's to
// read.
//
// A non-empty identifier must be a SID (winsid::IsValid), since it becomes
// part of the file name; any other text is dropped, the file is named without
// identifier, and the log's first line says so ("Warning: log file named
// without identifier: invalid SID \"...\"").
//
// Never fails: a folder that cannot be made or a file that cannot be written
// leaves the lines undelivered. Returns the function that closes the file; a
// line logged after it opens the file again.
[[nodiscard]] std::function<void()> SetupLogging(std::string_view file_name, const localpath::LPath& folder,
                                                 std::string_view identifier);

// The standard-error mode, used instead of SetupLogging: no file, and lines
// with the date and time but no pid. Never fails.
void SetupStderrLogging();

// The log file's path: `folder` joined with the file name, into which a
// non-empty identifier is put: the text before the first '.', '.', the
// identifier, '.', the text between the first and the second '.'
// (update.log with S-1-5-21-1 gives update.S-1-5-21-1.log; whatever follows
// a second '.' is dropped). A file name without '.', or an empty identifier,
// leaves the name as it is. Never fails.
[[nodiscard]] localpath::LPath GenerateName(std::string_view file_name, const localpath::LPath& folder,
                                            std::string_view identifier);

// Deletes the folder's old-style log files: entries (not folders; a link is
// removed as a link) whose whole name matches ^[^.]+\.\d{10}\.log$
// (update.1234567890.log), by handle in the folder opened without following
// a link. Never fails: a
// folder that cannot be listed is logged as "could not list items in %s due
// to error %v", a file that cannot be deleted as "could not remove item %s
// due to error %v", and the next one is taken.
void CleanupOldLogFiles(const localpath::LPath& folder);

}  // namespace logging
