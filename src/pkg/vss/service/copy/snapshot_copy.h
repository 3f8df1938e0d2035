// Copying one file out of a fresh Volume Shadow Copy snapshot of its volume,
// so that files which other programs hold open and locked can be read.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/errors/errors.h"

namespace vsscopy {

// Takes a snapshot of the source's volume (its first three characters, "C:\",
// once '/' separators are turned into '\'), copies the source out of it to
// `destination` (see CopyFile) and deletes the snapshot. Runs in a COM apartment of the calling thread (uninitialised
// afterwards only when this call's initialisation succeeded). Snapshot
// creation is serialised in the process; everything else runs concurrently.
// `verbose`, when given, receives one line after each step.
//
// Failure: a source of fewer than three characters fails before anything is
// touched; errors of the steps up to the backup preparation come wrapped with
// the step's name ("CreateVSSBackupComponents", "InitializeForBackup",
// "GatherWriterMetadata", "WaitForAsync 1", "StartSnapshotSet",
// "AddToSnapshotSet", "SetBackupState", "PrepareForBackup"); later errors
// (waits, "Unknown status %d", snapshot properties, the copy, the backup
// completion, the deletion) come unchanged. A source whose path in the
// snapshot leads through a link or junction (a folder swapped for one after
// the caller's rights were checked) fails with ERROR_ACCESS_DENIED
// ("access denied: ..."; see CheckNoLinkOnPath) before it is opened. On every
// way out the snapshot is discarded, and an existing destination is untouched
// unless the copy completed.
[[nodiscard]] errors::Status DoVssCopy(std::string_view source, std::string_view destination,
                                       const std::function<void(std::string_view)>& verbose = {});

// Copies the content (only) of `source` to `destination`: the bytes are
// streamed into a new temporary file in the destination's folder, which then
// replaces the destination by a rename of the open file within the folder it
// is in. Whoever runs this may write where the caller may not, so the
// destination's path is held to what it says: no folder from the drive root
// down, nor the destination itself, may be a link or junction, and the
// temporary file must really lie at its path, once it is created and again
// just before the rename. An existing destination's own security record
// (owner and allowed lists) is given to the temporary file before it is
// written, so that the replacement keeps it, as an overwrite does. Returns
// the number of bytes copied. Paths in error texts are quoted through
// QuotedPath.
//
// Failure: a link or junction on the destination's path, or a temporary file
// found elsewhere than its path says: ERROR_ACCESS_DENIED ("access denied:
// ..." or, for the destination itself, "copy to <destination> refused: the
// destination is a link or junction"); the error of opening the source, of
// creating the temporary file (reported for the destination's path, e.g. a
// missing folder), of reading or taking over the destination's security
// record, of reading or writing, or of the rename (destination
// read-only, a folder or in use). In all these cases the temporary file is
// removed (where it really is) and an existing destination stays as it was;
// so too when flushing or closing the written file fails, which happens
// before the rename (renamed through a second handle that writes nothing).
[[nodiscard]] errors::Result<std::int64_t> CopyFile(std::string_view source, std::string_view destination);

}  // namespace vsscopy
