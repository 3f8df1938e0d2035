// The older client's shortcuts around the run of its uninstaller: before it
// runs, the desktop and start-menu shortcuts to the older client, the new
// application or the updater are captured; afterwards they are written back
// under the application's name and in the brand's start-menu folder, and a
// shortcut to the new application takes the place of each one to the older
// client.
//
// The updater runs this elevated over folders that users can write: no
// junction or symbolic link is followed there (windowsshortcut), and a
// shortcut that replaces the older client's is copied only from a capture that
// points at this client's own executable, start-menu captures first.
//
// Nothing here fails the migration: every failure is logged and the shortcut
// or folder concerned is passed over.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/windowsshortcut/windowsshortcut.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/whitelabel.h"

namespace oldshortcuts {

// Logs "loadShortcuts", then captures (windowsshortcut::ShortCutsFromFoldersMatching)
// the shortcuts of GetShortCutFolders whose target's last element is the
// brand's WindowsExecutableName or the running updater's file name, or whose
// whole target is `old_exe` (all exact, letter case included). Without the
// running updater's path ("loadShortcuts: executable path parse error
// <error>", or "loadShortcuts: path parse error <error>" when it is no path)
// the result is empty.
[[nodiscard]] std::vector<windowsshortcut::DesktopShortcut> LoadShortcuts(
    const whitelabels::Whitelabel& brand, const whitelabels::WhitelabelOldDesktopData& old,
    const localpath::LPath& old_exe, const std::vector<users::WindowsUser>& users);

// Puts the captured shortcuts back, in order:
//   1. The captures whose target is `old_exe` (exact) are taken out, their
//      file paths kept. Each kept path gets a copy (target, bytes, mode) of the
//      first remaining capture whose target is this client's application
//      (<install root>\Data\Current\<WindowsExecutableName>) or the running
//      updater (names compared as Windows compares them), captures in a
//      start-menu folder of <ProgramData> before the others; with none, the
//      older client's shortcuts are dropped.
//   2. Each shortcut goes to RewriteShortcutPath of its path (a new path that
//      names the same entry, letter case aside, is no change: the shortcut
//      is written in place and nothing is deleted): the new file is
//      written first (DesktopShortcut::WriteTo; failure: "restoreShortcuts:
//      unable to save shortcut path: <path> target: <target> => <error>",
//      success: "restored shortcut to <path> => <target>"), then, when the path
//      changed and the write succeeded, the file at the old path is deleted
//      (windowsshortcut::RemoveShortcut; a failure other than a missing file:
//      "restoreShortcuts: unable to remove old shortcut path: <path> =>
//      <error>").
// Never fails.
void RestoreShortcuts(const whitelabels::Whitelabel& brand, const whitelabels::WhitelabelOldDesktopData& old,
                      std::vector<windowsshortcut::DesktopShortcut> shortcuts, const localpath::LPath& old_exe);

// The folders searched, in order: the running user's desktop
// (systempath::Desktop), the other users' desktops (GetAllUsersDesktopFolders),
// <ProgramData>\Microsoft\Windows\Start Menu\Programs\<OldWindowsShortcutFolderName>,
// and the same with the brand's WindowsShortcutFolderName when it names
// another folder (names compared as Windows compares them). Without the
// running user's desktop ("loadShortcuts: unable to determine desktop folder
// <error>") no desktop is searched; without ProgramData ("loadShortcuts:
// unable to determine program folder <error>") no start menu. Never fails.
[[nodiscard]] std::vector<localpath::LPath> GetShortCutFolders(const whitelabels::Whitelabel& brand,
                                                              const whitelabels::WhitelabelOldDesktopData& old,
                                                              const std::vector<users::WindowsUser>& users);

// The desktop folders of `users` (WindowsUser::GetDesktopPath) in order, a
// folder equal to `exclude` (LPath::Equal) left out. A user whose desktop is
// unknown is logged ("Unable to get user desktop path <name> => <error>") and
// left out. Never fails.
[[nodiscard]] errors::Result<std::vector<localpath::LPath>> GetAllUsersDesktopFolders(
    const localpath::LPath& exclude, const std::vector<users::WindowsUser>& users);

// Where a captured shortcut is written back: RenameShortcut with the brand's
// AppName, moved from the older start-menu folder into the new one when
// StartMenuFolderRename reports a rename and the older folder is a parent of
// it. The bool tells whether the result names another entry than `path` (one
// trailing '/' ignored, names compared as Windows compares them: a result
// that differs only in letter case is no change). Never fails.
[[nodiscard]] std::pair<localpath::LPath, bool> RewriteShortcutPath(const whitelabels::Whitelabel& brand,
                                                                    const whitelabels::WhitelabelOldDesktopData& old,
                                                                    const localpath::LPath& path);

// `path` with its last element replaced by "<name>.lnk" when its extension is
// ".lnk" in any letter case; otherwise `path`. Never fails.
[[nodiscard]] localpath::LPath RenameShortcut(const localpath::LPath& path, std::string_view name);

struct StartMenuRename {
  localpath::LPath old_folder;  // ...\Start Menu\Programs\<OldWindowsShortcutFolderName>
  localpath::LPath new_folder;  // ...\Start Menu\Programs\<WindowsShortcutFolderName>
  bool renamed = false;         // the two name other folders (one trailing '/' ignored, as Windows compares names)
};
// The older and the new start-menu folder below the machine's ProgramData.
// Without ProgramData, "restoreShortcuts: unable to resolve ProgramData path:
// <error>" is logged and no rename is reported. Never fails.
[[nodiscard]] StartMenuRename StartMenuFolderRename(const whitelabels::Whitelabel& brand,
                                                   const whitelabels::WhitelabelOldDesktopData& old);

}  // namespace oldshortcuts
