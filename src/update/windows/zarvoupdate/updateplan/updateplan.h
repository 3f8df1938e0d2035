// The update plan: brings the Current copy of the desktop client (Data\Current
// below the install root) to one build. It describes what Current holds,
// compares that with the build's file list, checks that every file it must
// replace or delete can be written, copies new and changed files from the
// build's folder Data\<a.b.c.d>, deletes the files the build no longer has,
// and writes the manifest Data\Current.json.
//
// Every file goes in whole: it is written to a temporary file beside its
// target, flushed, and renamed into place, and only content whose SHA-256
// matches the build's manifest is put there. The files are written several at
// once, then all flushed, then all renamed, then their folders flushed; none
// is renamed unless every one of them was written, so a file that cannot be
// written (its source missing or not the manifest's) leaves Current as it
// was, and so does a first rename that fails. From the first file renamed
// in, the plan goes on whatever fails (a file held open without delete
// sharing is neither replaced nor deleted): it renames the rest, deletes
// what the build dropped, logs each failure and writes Current.json (also
// through a temporary file) naming the new build, so that the verification
// of Current fetches what it lacks of the new build and never takes it back
// to the old one. A run that stops half way leaves each file either old or
// new and the next run finds the remaining work by describing the folder
// again. Nothing is written, renamed or deleted through
// a junction or symbolic link below Current: the plan works relative to
// handles of Data, Current and the build's folder, each folder below them
// opened once, one name at a time, and a link met is removed as a link.
//
// Describing and copying use a few threads (parallel::Workers); one call runs
// at a time. No process handling: the caller shuts the applications down
// first.
#pragma once

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/buildrepr.h"
#include "whitelabels/whitelabel.h"

namespace updateplan {

// "Test of updateplan failed": a file the plan must replace or delete exists
// and cannot be opened for writing (in use). Found anywhere in a returned
// chain, it makes the failure a warning to the caller.
extern const errors::Error kErrUpdatePlanTestFailed;

// "Could not load data to generate updateplan": the present content of the
// Current folder could not be described. A warning to the caller as well.
extern const errors::Error kErrUpdatePlanPreconditionFailed;

// Brings `current` (the Data\Current folder) to `next_build`, whose files are
// taken from the sibling folder named by its version; Current.json is written
// into current's parent (a Current.json there that is a junction or link is
// first removed as a link, logged "Removed the link <path>"). Three cases:
// - current missing: logs "First install. No current exists", creates it and
//   copies every file of the build;
// - current a junction or symbolic link: logs "Detected junction <current> =>
//   <target>" (the target as the link holds it, quoted), removes the link
//   alone (the folder behind it is untouched), creates an empty folder, logs
//   "Replaced junction with empty folder" and copies every file;
// - otherwise: deletes the temporary files that ended runs left in the
//   folders the build writes into (RemoveAbandonedCopies), describes every
//   file below current (hashed while read, the content not held) by handle
//   through no link, compares and applies; on success logs "Updateplan ok"
//   and pauses 100 ms. A junction or symbolic link below current is never
//   opened through nor entered: it counts as a file that matches no build
//   entry, so the plan replaces it (as a link) with the build's file or
//   deletes it; one where the build needs a folder is removed as a link
//   before the plan ("Removed the link <path> where the build needs a
//   folder", or "Could not remove the link <path> where the build needs a
//   folder: <error>", the path quoted).
// Fails, before anything changes, when next_build's files are refused by
// tavrilon::core::CheckBuildFiles with wl's WindowsExecutableName ("next
// build: ..."): a refused entry, no file, two entries for one file, or no
// desktop application in the root. Else fails with "make
// current: ...", "detectJunction: ...", "RemoveJunction: ..."; with
// ErrUpdatePlanPreconditionFailed (the description's error text in front)
// when current cannot be described; and with the error of the apply, wrapped
// "executeUpdatePlan" in the third case only: ErrUpdatePlanTestFailed wrapped
// "plan test failed" when a file is in use (nothing changed),
// "makeParentForFile: ..." when a folder cannot be created, the copy failures
// before any file went in, or "save buildinfo: ..." when Current.json cannot
// be written. A failure before the first file went in (the test, a folder, a
// file that cannot be written, the first rename) leaves every file of
// Current and Current.json as they were; failures after it are logged only
// and Current.json names next_build.
[[nodiscard]] errors::Status UpdateCurrent(const tavrilon::core::BuildRepr& next_build,
                                           const localpath::LPath& current, const whitelabels::Whitelabel& wl);

}  // namespace updateplan
