// The plan itself: what must be deleted from and copied into the Current
// folder to bring it to one build, its test, and its execution. UpdateCurrent
// (updateplan.h) is the entry; these are its steps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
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

  // Opens every file of Delete, then of Update, below the open folder
  // `root` for reading and writing without creating it (by handle, never
  // through a link), and closes it at once; changes nothing. A missing file
  // passes, and so does a junction or link on the way or at the file's name
  // (nothing is opened through it; the copy or delete that meets it fails or
  // removes it as a link). Fails at the first other open error with
  // ErrUpdatePlanTestFailed, that error's text put in front.
  [[nodiscard]] errors::Status Test(const platform::fs::Folder& root) const;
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

// Opens current's parent folder (Data) by its path without following a link
// at any level, and current (its entry of that name, never a link) in it;
// then tests the plan against current, copies every file of Update from the
// folder <parent of current>\<version of NextBuild> (opened in Data, never
// through a link; content checked against the entry's Sha256 while copying,
// written to a new temporary file "<target>.<process id>.<16 hex
// digits>.tmp" made exclusively beside the target; all files written,
// several at once, then all flushed, then, only when every one was written
// and flushed, renamed into place in the plan's order, then their folders
// flushed), then deletes the files of Delete, then writes Current.json of
// NextBuild into Data (a new temporary file there, flushed and renamed over
// it). Once the first file is renamed into current (or when Update is
// empty), the plan goes on to the end whatever fails: the other files are
// renamed in, the deletes done, each failure logged, and Current.json
// written, so that current never goes back to the build it left. Every
// file and folder is reached from those handles one name at a time, never
// through a junction or symbolic link, so a folder swapped for a link
// meanwhile changes nothing of what is written, renamed or deleted.
// Each failed copy is logged "ERROR: Could not copy file <source> =>
// <target> => <error>", each failed delete "ERROR: Could not remove file
// <error>". Fails, before anything of current changed, with: the test's
// error wrapped "plan test failed"; "makeParentForFile: ..." when a target's
// folder cannot be created (the folders made for the files before it stay,
// empty); "<n> of <m> files could not be copied: <first error>" when a file
// could not be written (after trying every copy; no file is renamed and the
// temporary files are removed) or when the first rename failed (the other
// files are not renamed, their temporary files removed); deletes and
// Current.json are then skipped, so every file of current stays as it was.
// Fails with "<n> of <m> files could not be deleted: <first error>" when
// current cannot be opened, and with "save buildinfo: <error>" (logged
// "unable to save buildinfo => <error>") when Current.json cannot be
// written. A current (or Data) that cannot be opened, an entry that names
// no file below its folder, and a junction or link on the way from current
// (ERROR_REPARSE_POINT_ENCOUNTERED) count as a failed copy or delete; a
// delete removes a link itself, never what it leads to. A current without
// parent folder is an unrecoverable error.
[[nodiscard]] errors::Status ExecuteUpdatePlan(const UpdatePlan& plan, const localpath::LPath& current);

// Before the files of a build are copied below `current` (the open folder,
// its path `current_path`): deletes the plan's temporary files left by
// processes that ended (RemoveAbandonedTempsIn) in every folder below
// current that receives one of `build_files`, each reached from current by
// handle through no junction or symbolic link. Entries that name no file
// below current, and folders that cannot be opened, are passed over. Never
// fails.
void RemoveAbandonedCopies(const platform::fs::Folder& current, const localpath::LPath& current_path,
                           const tavrilon::core::FileList& build_files);

}  // namespace updateplan
