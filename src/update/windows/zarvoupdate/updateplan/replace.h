// Replacing files whole, by handle: the new content is written to a
// temporary file made beside the target in the target's open folder,
// flushed, and renamed over the target within that folder, so that the
// target holds either its old or its new content at every moment. The three
// steps are apart so that a plan can write all its files (several at once),
// flush them all, and only then rename them all.
//
// Every step names one entry relative to an open folder (platform::fs::Folder)
// and never follows a link: a folder renamed away or replaced by a junction
// after it was opened changes nothing of what the steps reach.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/folder.h"
#include "tavrilon/core/filerepr.h"

namespace updateplan {

// The suffix of the plan's temporary files:
// "<target>.<process id>.<16 hex digits>.tmp" (files::TempOwner reads it).
inline constexpr std::string_view kCopySuffix = "tmp";

// Where one file goes: its open folder, its name there, and its path for
// messages (display form, C:\x\y).
struct Place {
  const platform::fs::Folder* folder = nullptr;
  std::string name;
  std::string display;
};

// A copy written beside its target, not yet in place.
struct WrittenTemp {
  std::string name;        // the temporary file's name in the target's folder
  std::uint32_t mode = 0;  // the source's, for PutInPlace
};

// Copies the file `source` (opened in its folder, never through a link) to a
// new temporary file beside `target` (files::CreateTempIn with kCopySuffix),
// hashing the content on the way, and gives the copy the source's
// modification time through its handle. The content is not flushed. On
// failure the temporary file is removed again from the target's folder.
// Fails with the step's word in front of the cause: "Open", "Stat",
// "Create", "Copy", "chtimes", "Close"; or with "<source>: content does not
// match the manifest: expected <sha256> got <sha256>" when its SHA-256
// differs from want.Sha256 (the size field is not compared: the hash is the
// content's identity).
[[nodiscard]] errors::Result<WrittenTemp> WriteTemp(const Place& source, const Place& target,
                                                    const tavrilon::core::FileRepr& want);

// Flushes the temporary file `temp` of the target's folder to the disk.
// Fails with "Sync: <cause>"; the temporary file is then removed.
[[nodiscard]] errors::Status FlushTemp(const Place& target, std::string_view temp);

// Removes a temporary file that WriteTemp made and that is not to be put in
// place. Never fails: a file that cannot be removed stays, and the next run
// removes it as abandoned.
void DiscardTemp(const Place& target, std::string_view temp);

// Renames `temp` over the target within the target's folder, then makes the
// target read-only when `mode` has no owner-write bit (on the handle of the
// file renamed). A junction or symbolic link of the target's name is
// removed as a link, never followed, and the file takes its place. Fails
// with "Rename: <cause>" (the temporary file is then removed and the target
// is unchanged) or "Chmod: <cause>".
[[nodiscard]] errors::Status PutInPlace(const Place& target, std::string_view temp, std::uint32_t mode);

// Deletes in `folder` the plain files named in the files::CreateTempIn form with
// kCopySuffix whose process is no longer running, each logged "removed the
// abandoned temporary file <display>\<name>". Links, folders and other names
// are left alone. Best effort: a folder that cannot be listed or a file that
// cannot be deleted is passed over. Never fails.
void RemoveAbandonedTempsIn(const platform::fs::Folder& folder, std::string_view display);

}  // namespace updateplan
