// The check every file entry of a manifest from outside (the release server,
// a stored manifest) passes before its Path, FileName or Sha256 becomes part
// of a path on disk.
#pragma once

#include "pkg/errors/errors.h"
#include "tavrilon/core/filerepr.h"

namespace tavrilon::core {

// The cause of every refused entry: "invalid file entry".
[[nodiscard]] const errors::Error& ErrInvalidFileRepr();

// Accepts an entry that names a file below a build root:
// - Path: '\' or '/' separated folders; one leading separator is allowed
//   ("\shellext"), two are a share prefix; no ".." component;
// - FileName: one non-empty component, not "." or "..", without separators;
// - both: valid UTF-8 without NUL or other control characters and without
//   ':' (drive prefix, alternate stream) or the characters < > " | ? *;
// - Sha256: 64 lower-case hexadecimal digits; Size: not negative.
// Fails with ErrInvalidFileRepr, the entry (texts quoted, backslashes and
// quotes escaped) and the reason put in front:
// `Path "\\..\\x" FileName "a": ".." component in Path: invalid file entry`.
[[nodiscard]] errors::Status CheckFileRepr(const FileRepr& file);

// CheckFileRepr for every entry of the list, in order (an absent list
// passes); fails with the first refused entry's error.
[[nodiscard]] errors::Status CheckFiles(const FileList& files);

}  // namespace tavrilon::core
