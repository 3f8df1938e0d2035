// The plan itself: what must be deleted from and copied into the Current
// folder to bring it to one build, its test, and its execution. UpdateCurrent
// (updateplan.h) is the entry; these are its steps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/filerepr.h"

namespace updateplan {

struct UpdatePlan {
  // The build to install: its version names the source folder, and it is what
  // Current.json will hold.
  tavrilon::core::BuildRepr next_build;
  // Files of the folder's present content whose key the next build lacks, in
  // the order of the present content.
  std::vector<tavrilon::core::FileRepr> deletes;
  // Files of the next build that are new or changed, in the next build's order.
  std::vector<tavrilon::core::FileRepr> updates;

  // Opens every file of Delete, then of Update, below `root` for reading and
  // writing without creating it, and closes it at once; changes nothing. A
  // missing file passes. Fails at the first other open error with
  // ErrUpdatePlanTestFailed, that error's text put in front.
  [[nodiscard]] errors::Status Test(const localpath::LPath& root) const;
};

// The files of a list by their key's case-folded form (PlanKey::fold); when
// two files share a key the later one is kept; files without a key are left
// out. Never fails.
[[nodiscard]] std::map<std::string, tavrilon::core::FileRepr> ToFileNameMap(
    const tavrilon::core::FileList& files);

// The plan that brings a folder described by `prev` to `next`: a file of next
// goes to Update unless prev holds a file under the same key that equals
// it in Sha256, Size, Path and FileName; a file of prev goes to Delete when
// next has no file under its key (keys compared as Windows compares file
// names, so no file of next is ever deleted). A file of prev without a key is
// left alone and logged "Ignoring <Path> <FileName>: names no file". Never
// fails.
[[nodiscard]] UpdatePlan MakeUpdateCurrentPlan(const tavrilon::core::BuildRepr& next,
                                               const tavrilon::core::BuildRepr& prev);

// Tests the plan against `current`, copies every file of Update from the
// folder <parent of current>\<version of NextBuild> (content checked against
// the entry's Sha256 while copying, written to a new temporary file
// "<target>.<process id>.<16 hex digits>.tmp" beside the target; all files
// written, several at once, then all flushed, then, only when every one was
// written and flushed, renamed into place in the plan's order, then their
// folders flushed), then, when every copy succeeded, deletes the files of
// Delete, then, when every delete succeeded, writes Current.json into
// current's parent (through files::ReplaceFile).
// Fails with: the test's error wrapped "plan test failed" (nothing changed);
// "makeParentForFile: ..." when a target's folder cannot be created (no file
// changed; the folders made for the files before it stay, empty);
// "<n> of <m> files could not be copied: <first error>" after trying every
// copy (each failure logged "ERROR: Could not copy file <source> => <target>
// => <error>"; when a file could not be written, no file is renamed into
// place and the temporary files are removed, so every file of Current stays
// as it was; deletes are then skipped); "<n> of <m> files could not be
// deleted: <first error>" (each logged "ERROR: Could not remove file
// <error>"); "save buildinfo: <error>" (logged "unable to save buildinfo =>
// <error>"). A target or source that does not lie below its folder, whose way
// from current passes a junction or symbolic link, or whose temporary file is
// found by its handle to lie elsewhere than below current, counts as a failed
// copy or delete; a delete removes a link itself, never what it leads to. A
// current without parent folder is an unrecoverable error.
[[nodiscard]] errors::Status ExecuteUpdatePlan(const UpdatePlan& plan, const localpath::LPath& current);

// Before the files of a build are copied below `current`: deletes the plan's
// temporary files left by processes that ended (files::RemoveAbandonedTemps)
// in every folder below current that receives one of `build_files` and is
// reached through no junction or symbolic link. Entries that name no file
// below current are passed over. Never fails.
void RemoveAbandonedCopies(const localpath::LPath& current, const tavrilon::core::FileList& build_files);

}  // namespace updateplan
