// The updater's shell-extension registration: the brand's two entry sets
// (current and old), the DLL of a downloaded build, and DoShellext, which
// removes both sets and, when asked, registers the current set for the DLL of
// the newest downloaded build once that DLL has passed its check.
//
// Every registry step is traced to the process log (trace::LogTracer). Each
// operation that reads the install root comes in the form the updater calls
// (executable::GetRootpath) and in one taking the install root, which tests
// use.
#pragma once

#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/shellext/setup/setup.h"
#include "tavrilon/core/version.h"
#include "whitelabels/whitelabel.h"

namespace shellext {

// The current set: UpdatedIcon, WorkingIcon, ErrorIcon (overlays) and
// ContextMenu, named with the brand's ShellextPrefix and carrying the GUIDs
// of its WindowsGUIDs. Never fails.
[[nodiscard]] std::vector<setup::ShellExtension> GetShellext();
[[nodiscard]] std::vector<setup::ShellExtension> GetShellextFor(const whitelabels::Whitelabel& brand);
// The old set: the same GUIDs, named with " " and the brand's ShortName, or
// with "ZarvoExt" for the brand whose CustomerGroupCode is "CUST". Never fails.
[[nodiscard]] std::vector<setup::ShellExtension> GetShellextOld();
[[nodiscard]] std::vector<setup::ShellExtension> GetShellextOldFor(const whitelabels::Whitelabel& brand);

// <root>\Data\<a.b.c.d>\shellext\zarvoext.dll. Fails only as GetRootpath.
[[nodiscard]] localpath::LPath ShellextDllPath(const tavrilon::core::Version& version);
[[nodiscard]] localpath::LPath ShellextDllPathIn(const localpath::LPath& root, const tavrilon::core::Version& version);

// Checks the DLL of a downloaded build before it is registered machine-wide:
// the manifest Data\<a.b.c.d>.json lists it (folder "shellext", name
// "zarvoext.dll", letter case aside), no folder from Data down to it is a
// junction or a symbolic link, the opened file really lies below Data, and
// its SHA-256 is the manifest's. Fails with "shell extension <dll> refused:"
// and the reason (the manifest's load error, "not in the manifest of
// <version>", the link check's error, the open or read error, or "SHA-256
// <actual> is not <expected> of the manifest").
[[nodiscard]] errors::Status CheckShellextDll(const localpath::LPath& root, const tavrilon::core::Version& version);

// Checks the build's DLL (CheckShellextDll) and registers the current set for
// it (setup::Register). Failure: logs "Error setting up shellextension:" with
// the error, and returns it; nothing is registered when the check fails.
// Success: logs "Shellextension registered @ <dll> ".
[[nodiscard]] errors::Status EnsureShellext(const tavrilon::core::Version& version);
[[nodiscard]] errors::Status EnsureShellextIn(const localpath::LPath& root, const tavrilon::core::Version& version);

// Removes the current set, then the old set (setup::UnRegister). Never fails;
// every deletion is traced.
void RemoveShellext();

// RemoveShellext; then, when `enable`, EnsureShellext with the newest
// downloaded version of <root>\Data. Fails with the version look-up's error
// ("Nothing downloaded" when there is none) or EnsureShellext's.
[[nodiscard]] errors::Status DoShellext(bool enable);
[[nodiscard]] errors::Status DoShellextIn(const localpath::LPath& root, bool enable);

}  // namespace shellext
