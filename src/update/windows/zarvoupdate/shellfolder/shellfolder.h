// Removal of a desktop shell folder (a namespace extension of the Explorer
// desktop) registered for the current user under a GUID: its NameSpace key,
// its class keys below HKCU\SOFTWARE\Classes\CLSID, and its values in the
// HideDesktopIcons keys. Nothing here creates one.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace shellfolder {

// Removes, below HKEY_CURRENT_USER, the shell folder registered under `guid`
// (used as given, braces or not): the key
// Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace\<guid>;
// the keys SOFTWARE\Classes\CLSID\<guid>\Instance\InitPropertyBag, \Instance,
// \DefaultIcon, \ShellFolder, \InProcServer32 and the class key itself, in
// this order, each deleted only when it has no subkeys; and the value <guid>
// of ...\Explorer\HideDesktopIcons\NewStartPanel and \ClassicStartMenu.
// Always returns success: every failure is logged and the next entry
// follows. Logs "Error removing NameSpace+uuid <error>" for any failure of
// the first deletion, a missing key included; "Error removing <key> <error>"
// and "Error opening <key> <error>" for the others' failures except a missing
// key or value. An empty guid logs "WARNING: whitelabel shell folder guid is
// empty" and touches nothing.
[[nodiscard]] errors::Status RemoveShellFolder(std::string_view guid);

// RemoveShellFolder with the brand's ShellFolderGUID as the process took it
// at start-up (client::ShellFolderUUID).
[[nodiscard]] errors::Status RemoveShellFolder();

}  // namespace shellfolder
