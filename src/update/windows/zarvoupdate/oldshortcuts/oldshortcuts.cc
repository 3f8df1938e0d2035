// Capturing the older client's shortcuts and writing them back for the new
// application.
#include "update/windows/zarvoupdate/oldshortcuts/oldshortcuts.h"

#include <optional>

#include "base/wintext/wintext.h"
#include "pkg/logger/logger.h"
#include "pkg/path/systempath/systempath.h"
#include "platform/process.h"
#include "platform/win32_error.h"

namespace oldshortcuts {
namespace {

using localpath::LPath;
using windowsshortcut::DesktopShortcut;

// The running updater's executable; logs why it is unknown.
std::optional<LPath> RunningUpdater() {
  // Unknown in two ways: the system call can fail, or its text may not parse as a path. Each has
  // its own log line, and both give no value.
  auto module = platform::process::GetModuleFileName();
  if (!module) {
    logger::Printf("loadShortcuts: executable path parse error {}", module.error());
    return std::nullopt;
  }
  auto path = localpath::NewFromPublicString(*module);
  if (!path) {
    logger::Printf("loadShortcuts: path parse error {}", path.error());
    return std::nullopt;
  }
  return *path;
}

// The start menu shared by all users. Capture, choice of source and renaming all build it here, so
// their parent checks compare like with like.
LPath StartMenuPrograms(const LPath& program_data) {
  return program_data.Join({"Microsoft", "Windows", "Start Menu", "Programs"});
}

// The capture whose bytes replace the older client's shortcuts: the first
// that points at this client's application or updater, one in the machine's
// start menu before any other. Desktops are the users' own; a shortcut there
// that merely ends in the application's name is never copied to others.
const DesktopShortcut* ReplacementSource(const whitelabels::Whitelabel& brand,
                                         const std::vector<DesktopShortcut>& captures) {
  // The running updater and <its folder>\Data\Current\<application>, as
  // executable::GetCurrentLocalPath names it, without its failure for a
  // program that is not on a drive (nothing of that can be this client's).
  std::vector<LPath> own;
  // If either lookup fails, `own` stays empty, no capture qualifies and the function returns null.
  if (auto module = platform::process::GetModuleFileName()) {
    if (auto updater = localpath::NewFromPublicString(*module)) {
      own.push_back(updater->MustDir().Join({"Data", "Current", brand.WindowsExecutableName()}));
      own.push_back(*updater);
    }
  }
  // Compares whole paths, unlike LoadShortcuts, which accepts a matching file name in any folder.
  // A shortcut to a same-named program elsewhere can thus be captured but never becomes the
  // source.
  auto is_own = [&own](const DesktopShortcut& capture) {
    for (const LPath& path : own) {
      if (capture.target_path.CaseInsensitiveEqual(path)) return true;
    }
    return false;
  };
  // Without ProgramData this stays empty, the first pass below finds nothing and the second pass
  // decides alone.
  std::optional<LPath> start_menu;
  if (auto program_data = systempath::ProgramData()) start_menu = StartMenuPrograms(*program_data);
  auto in_start_menu = [&start_menu](const DesktopShortcut& capture) {
    return start_menu && start_menu->IsParentOf(capture.file_path);
  };
  // Two passes over the same list. With an own desktop capture first and an own start-menu capture
  // second, the first pass skips the desktop one and returns the start-menu one; the second pass
  // matters only when the start menu has none.
  for (bool start_menu_only : {true, false}) {
    for (const DesktopShortcut& capture : captures) {
      // The pointer leads into `captures`, so it is good only until that vector changes.
      if (is_own(capture) && (!start_menu_only || in_start_menu(capture))) return &capture;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<DesktopShortcut> LoadShortcuts(const whitelabels::Whitelabel& brand,
                                           const whitelabels::WhitelabelOldDesktopData& old, const LPath& old_exe,
                                           const std::vector<users::WindowsUser>& users) {
  logger::Print("loadShortcuts");
  const std::vector<LPath> folders = GetShortCutFolders(brand, old, users);
  const std::optional<LPath> updater = RunningUpdater();
  // The updater's file name is one of the things matched on, so without it nothing is captured at
  // all.
  if (!updater) return {};
  const std::string app_name = brand.WindowsExecutableName();
  const std::string updater_name = updater->Base();
  return windowsshortcut::ShortCutsFromFoldersMatching(folders, [&](const LPath& target) {
    const std::string base = target.Base();
    // The first two tests look at the file name alone, but the older client must match by its full
    // path, so a same-named program in another folder is not taken for it.
    return base == app_name || base == updater_name || target.Equal(old_exe);
  });
}

void RestoreShortcuts(const whitelabels::Whitelabel& brand, const whitelabels::WhitelabelOldDesktopData& old,
                      std::vector<DesktopShortcut> shortcuts, const LPath& old_exe) {
  // `replaced` keeps only the paths of the older client's shortcuts; their bytes are not needed,
  // as a copy of another shortcut goes there. `list` holds what will be written.
  std::vector<LPath> replaced;
  std::vector<DesktopShortcut> list;
  // Captures keep their order in `list`, which matters because ReplacementSource takes the first
  // that fits.
  for (DesktopShortcut& shortcut : shortcuts) {
    if (shortcut.target_path.Equal(old_exe)) {
      replaced.push_back(shortcut.file_path);
    } else {
      list.push_back(std::move(shortcut));
    }
  }
  // With no source, the paths in `replaced` go unused and nothing is written to them.
  if (const DesktopShortcut* source = ReplacementSource(brand, list)) {
    // A real copy is needed: `source` points into `list`, and the push_back below may move its
    // elements and leave the pointer dangling.
    const DesktopShortcut copy = *source;
    for (const LPath& path : replaced) {
      // Only the path is the old one. With two replaced paths and one remaining capture, `list`
      // ends up with three entries, which all go through the renaming below.
      list.push_back(DesktopShortcut{path, copy.target_path, copy.data, copy.mode});
    }
  }

  for (DesktopShortcut& shortcut : list) {
    // Kept because `file_path` may be overwritten two lines on, and the old file still has to be
    // found for deletion.
    const LPath old_path = shortcut.file_path;
    const auto [new_path, changed] = RewriteShortcutPath(brand, old, old_path);
    if (changed) shortcut.file_path = new_path;
    if (auto written = shortcut.WriteTo(shortcut.file_path); !written) {
      logger::Printf("restoreShortcuts: unable to save shortcut path: {} target: {} => {}", shortcut.file_path,
                     shortcut.target_path, written.error());
      // After a failed write the old file is left alone, so the user does not lose the shortcut
      // altogether.
      continue;
    }
    logger::Printf("restored shortcut to {} => {}", shortcut.file_path, shortcut.target_path);
    // For an unchanged path the deletion below would remove the file just written.
    if (!changed) continue;
    // A missing old file is expected, as the uninstaller may already have deleted it, so it is not
    // logged.
    if (auto removed = windowsshortcut::RemoveShortcut(old_path); !removed && !platform::IsNotExist(removed.error())) {
      logger::Printf("restoreShortcuts: unable to remove old shortcut path: {} => {}", old_path, removed.error());
    }
  }
}

std::vector<LPath> GetShortCutFolders(const whitelabels::Whitelabel& brand,
                                      const whitelabels::WhitelabelOldDesktopData& old,
                                      const std::vector<users::WindowsUser>& users) {
  std::vector<LPath> folders;
  if (auto desktop = systempath::Desktop(); !desktop) {
    logger::Printf("loadShortcuts: unable to determine desktop folder {}", desktop.error());
  } else {
    folders.push_back(*desktop);
    // The running user's desktop is already in the list; passing it as the one to exclude keeps it
    // from being searched twice.
    auto others = GetAllUsersDesktopFolders(*desktop, users);
    if (!others) {
      logger::Printf("loadShortcuts: unable to determine if there were other user's desktop shortcuts {}",
                     others.error());
    } else {
      folders.insert(folders.end(), others->begin(), others->end());
    }
  }
  if (auto program_data = systempath::ProgramData(); !program_data) {
    logger::Printf("loadShortcuts: unable to determine program folder {}", program_data.error());
  } else {
    const LPath programs = StartMenuPrograms(*program_data);
    folders.push_back(programs.Join(old.OldWindowsShortcutFolderName()));
    // Names such as "Tool" and "TOOL" mean one folder on Windows, and adding both would capture
    // each shortcut there twice.
    if (!wintext::EqualFold(brand.WindowsShortcutFolderName(), old.OldWindowsShortcutFolderName())) {
      folders.push_back(programs.Join(brand.WindowsShortcutFolderName()));
    }
  }
  return folders;
}

errors::Result<std::vector<LPath>> GetAllUsersDesktopFolders(const LPath& exclude,
                                                            const std::vector<users::WindowsUser>& users) {
  std::vector<LPath> folders;
  for (const users::WindowsUser& user : users) {
    auto desktop = user.GetDesktopPath();
    if (!desktop) {
      logger::Printf("Unable to get user desktop path {} => {}", user.name, desktop.error());
      // One user's unknown desktop does not stop the search for the others.
      continue;
    }
    if (!desktop->Equal(exclude)) folders.push_back(*desktop);
  }
  return folders;
}

std::pair<LPath, bool> RewriteShortcutPath(const whitelabels::Whitelabel& brand,
                                           const whitelabels::WhitelabelOldDesktopData& old, const LPath& path) {
  // Renaming comes first and changes just the last element, so the folder test below still sees
  // the original folder. With old folder A, new folder B and application name App,
  // Programs\A\x.lnk becomes Programs\A\App.lnk and then Programs\B\App.lnk, while a desktop
  // shortcut only gets the new name.
  LPath new_path = RenameShortcut(path, brand.AppName());
  const StartMenuRename rename = StartMenuFolderRename(brand, old);
  if (rename.renamed && rename.old_folder.IsParentOf(new_path)) {
    // The part below the old folder is kept, so A\Sub\App.lnk moves to B\Sub\App.lnk. If no
    // relative path can be formed, the shortcut stays in its folder under the new name.
    if (auto relative = new_path.RelativeTo(rename.old_folder)) new_path = rename.new_folder.JoinRel(*relative);
  }
  // A path that names the same entry as Windows finds names (letter case
  // aside) is no change: the shortcut is written where it is and nothing is
  // deleted, so it is never deleted under its own name.
  return {new_path, !new_path.CaseInsensitiveEqual(path)};
}

LPath RenameShortcut(const LPath& path, std::string_view name) {
  // Other kinds of file keep their name, since giving them the .lnk extension would make Windows
  // read them as shortcuts.
  if (!wintext::EqualFold(path.Ext(), ".lnk")) return path;
  return path.RenameBase(std::string(name) + ".lnk");
}

StartMenuRename StartMenuFolderRename(const whitelabels::Whitelabel& brand,
                                      const whitelabels::WhitelabelOldDesktopData& old) {
  auto program_data = systempath::ProgramData();
  if (!program_data) {
    logger::Printf("restoreShortcuts: unable to resolve ProgramData path: {}", program_data.error());
    // The folders are empty here and `renamed` is false, so callers must check `renamed` before
    // they use either folder.
    return {};
  }
  const LPath programs = StartMenuPrograms(*program_data);
  StartMenuRename rename{programs.Join(old.OldWindowsShortcutFolderName()),
                         programs.Join(brand.WindowsShortcutFolderName())};
  // Folder names that differ only in letter case give false, and RewriteShortcutPath then leaves
  // the shortcut in its folder.
  rename.renamed = !rename.old_folder.CaseInsensitiveEqual(rename.new_folder);
  return rename;
}

}  // namespace oldshortcuts
