// Registration of an Explorer shell extension DLL: for each entry a COM class
// with its default icon, and either an icon overlay or context-menu handlers,
// written to the registry with every step traced; undone again on failure,
// and removed on request.
//
// For an entry, G is UUIDValue() and N its name. Keys below HKEY_CLASSES_ROOT
// go through Windows' merged view of the classes (platform/registry.h).
// Keys are created when missing and opened with all access when present;
// every key opened is closed on every way out. An entry whose UUID is empty is
// skipped by every operation here: nothing is written, deleted or undone for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/trace/trace.h"

namespace setup {

// The category key a "Modern" context menu's class gets below its class key.
inline constexpr std::string_view kModernCategory = "\\Implemented Categories\\{62C8FE65-4EBB-45e7-B440-6E39B2CDBF29}";

// One COM class the DLL serves.
struct ShellExtension {
  std::string uuid;           // the class identifier, with or without braces
  bool overlay_icon = false;  // an icon overlay; else a context-menu handler
  std::string name;           // the registration name, also the class's default value

  // The UUID with "{" put in front and "}" behind where they are missing.
  [[nodiscard]] std::string UUIDValue() const;
  // "CLSID\<G>".
  [[nodiscard]] std::string CLSIDPath() const;
  // "CLSID\<G>\InProcServer32".
  [[nodiscard]] std::string InProcServer32Path() const;
  // "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\ShellIconOverlayIdentifiers\"
  // followed by four blanks and N (below HKEY_LOCAL_MACHINE).
  [[nodiscard]] std::string ShellIconOverlayIdentifierPath() const;
  // The handler keys: 1 "*\...", 2 "Directory\Background\...", 3
  // "Directory\..." below HKEY_CLASSES_ROOT; 4 "*\...", 5 "Directory\...", 6
  // "Directory\Background\..." below HKEY_CURRENT_USER itself; each
  // "...\shellex\ContextMenuHandlers\<N>".
  [[nodiscard]] std::string ContextMenuHandlerPath1() const;
  [[nodiscard]] std::string ContextMenuHandlerPath2() const;
  [[nodiscard]] std::string ContextMenuHandlerPath3() const;
  [[nodiscard]] std::string ContextMenuHandlerPath4() const;
  [[nodiscard]] std::string ContextMenuHandlerPath5() const;
  [[nodiscard]] std::string ContextMenuHandlerPath6() const;
};

// One registration job.
struct Config {
  localpath::LPath dllpath;
  std::vector<ShellExtension> shell_extensions;
  trace::Tracer* tracer = nullptr;  // only Println is used; never null
};

// Registers each entry in list order: RegisterCOM, RegisterDLLIcon, then
// RegisterIconOverlay or RegisterContextMenu. At the first failure, undoes
// what this call registered, newest first ("removing com object after
// error:", "removing overlayicon after error:", "removing contextmenu after
// error:" with the failure, then UnRegisterCOM, UnRegisterIconOverlay or
// UnRegisterContextMenu of the entry) and returns the failure as it is. The
// Approved value and what a "Modern" context menu writes outside its handler
// keys are not undone.
[[nodiscard]] errors::Status Register(const localpath::LPath& dllpath, const std::vector<ShellExtension>& entries,
                                      trace::Tracer& tracer);

// Removes each entry in list order: UnRegisterCOM, then UnRegisterIconOverlay
// or UnRegisterContextMenu. Never fails: every deletion is traced, a failed
// one (a missing key included) with its error, and the next one follows.
// `dllpath` is not used.
void UnRegister(const localpath::LPath& dllpath, const std::vector<ShellExtension>& entries, trace::Tracer& tracer);

// HKCR\<CLSIDPath> default = N; HKCR\<InProcServer32Path> default = the DLL's
// long-path form (LPath::ToFilesystemPath) and ThreadingModel = "Apartment".
// Fails with the first registry error.
[[nodiscard]] errors::Status RegisterCOM(const Config& config, const ShellExtension& entry);
// HKCR\<CLSIDPath>\DefaultIcon default = the DLL's long-path form and ",0".
// Fails with the registry error.
[[nodiscard]] errors::Status RegisterDLLIcon(const Config& config, const ShellExtension& entry);
// HKLM\<ShellIconOverlayIdentifierPath> default = G; traces nothing. Fails
// with the registry error (a process neither elevated nor SYSTEM: access
// denied).
[[nodiscard]] errors::Status RegisterIconOverlay(const Config& config, const ShellExtension& entry);
// The handler keys 1 to 3 below HKCR and 4 to 6 below HKCU, default = G; for
// a name containing "ContextMenu" the HKLM Approved value G = N; for a name
// containing "Modern" also the class's category key, the removal of the HKLM
// Blocked value G (failures ignored), handler keys 1, 3, 2 again and the
// AllFileSystemObjects handler. Fails with the first registry error.
[[nodiscard]] errors::Status RegisterContextMenu(const Config& config, const ShellExtension& entry);

// Delete, below HKCR: InProcServer32, DefaultIcon, for a "Modern" name the
// category key and "Implemented Categories", and the class key. Never fail.
void UnRegisterCOM(const Config& config, const ShellExtension& entry);
// Deletes HKLM\<ShellIconOverlayIdentifierPath>. Never fails.
void UnRegisterIconOverlay(const Config& config, const ShellExtension& entry);
// Deletes handler keys 1 to 3 below HKCR, then 4 to 6 below HKCU. Never fails.
void UnRegisterContextMenu(const Config& config, const ShellExtension& entry);

}  // namespace setup
