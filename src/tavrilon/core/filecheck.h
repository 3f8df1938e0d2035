// The checks a manifest from outside (the release server, a stored manifest)
// passes before its entries become paths on disk: every file entry on its own
// (CheckFileRepr), and the file list of an application build as a whole
// (CheckBuildFiles).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"
#include "tavrilon/core/filerepr.h"

namespace tavrilon::core {

// The largest Size an entry may give: 4 GiB. Builds hold program files of a
// few hundred MiB at most; a larger Size is a broken or hostile manifest.
inline constexpr std::int64_t kMaxFileSize = std::int64_t{4} << 30;

// The cause of every refused entry: "invalid file entry".
[[nodiscard]] const errors::Error& ErrInvalidFileRepr();

// The cause of every refused file list: "invalid build".
[[nodiscard]] const errors::Error& ErrInvalidBuild();

// Accepts an entry that names a file below a build root:
// - Path: '\' or '/' separated folders; one leading separator is allowed
//   ("\shellext"), two are a share prefix; no ".." component;
// - FileName: one non-empty component, not "." or "..", without separators;
// - every folder of Path (empty and "." components aside) and FileName: no
//   Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$,
//   COM0-COM9, LPT0-LPT9 and COM or LPT with a superscript 1, 2 or 3; any
//   letter case, with or without an extension: "nul.txt"), and no dot or
//   blank at the end (Windows would drop it and write another name);
// - both: valid UTF-8 without NUL or other control characters and without
//   ':' (drive prefix, alternate stream) or the characters < > " | ? *;
// - Sha256: 64 lower-case hexadecimal digits; Size: 0 to kMaxFileSize.
// Fails with ErrInvalidFileRepr, the entry (texts quoted by quote::Quote, so
// a control character shows escaped) and the reason put in front:
// `Path "\\..\\x" FileName "a": ".." component in Path: invalid file entry`.
[[nodiscard]] errors::Status CheckFileRepr(const FileRepr& file);

// CheckFileRepr for every entry of the list, in order (an absent list
// passes); fails with the first refused entry's error.
[[nodiscard]] errors::Status CheckFiles(const FileList& files);

// The file list of an application build: CheckFiles, then
// - at least one file ("no files: invalid build");
// - no two entries for one file, their places compared as Windows compares
//   them (JoinedPath, letter case folded): the later one is named with the
//   first (`Path "A" FileName "x": same file as Path "\\a" FileName "X":
//   invalid build`);
// - no file whose place is a folder of another entry, compared the same way
//   (`Path "" FileName "D": a folder of Path "d" FileName "e.txt": invalid
//   build`, or for the later entry below the file `Path "d" FileName
//   "e.txt": in a folder that is the file Path "" FileName "D": invalid
//   build`);
// - `executable` (the desktop application) in the build's root, its name
//   compared as Windows does (`no "Kestrune.exe" in the root: invalid build`).
// Fails with the first rule broken: a refused entry's ErrInvalidFileRepr, or
// ErrInvalidBuild.
[[nodiscard]] errors::Status CheckBuildFiles(const FileList& files, std::string_view executable);

}  // namespace tavrilon::core
