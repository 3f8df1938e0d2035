// Removing entries' registrations: one key at a time, each deletion traced.
#include "pkg/shellext/setup/setup.h"
#include "platform/registry.h"

namespace setup {
namespace {

namespace reg = platform::registry;


// Deletes <root>\<path> (a key without subkeys) and traces it under the
// root's name: "DEL <root>" and the path, or "ERROR DEL <root>", the path and
// the error.
void Delete(const Config& config, reg::Root root, const std::string& path) {
  // A root other than HKCR or HKCU is traced as HKLM, so a caller with a further root needs a new
  // case here.
  const char* name = root == reg::HKCR ? "HKCR" : root == reg::HKCU ? "HKCU" : "HKLM";
  if (auto deleted = reg::DeleteKey(root, path); deleted) {
    config.tracer->Println(std::string("DEL ") + name, path);
  } else {
    // The error ends here; callers cannot see it and go on to their next deletion.
    config.tracer->Println(std::string("ERROR DEL ") + name, path, deleted.error());
  }
}

}  // namespace

void UnRegisterCOM(const Config& config, const ShellExtension& entry) {
  if (entry.uuid.empty()) return;
  // Subkeys go first, because a key that still has any cannot be deleted.
  Delete(config, reg::HKCR, entry.InProcServer32Path());
  Delete(config, reg::HKCR, entry.CLSIDPath() + "\\DefaultIcon");
  if (entry.name.find("Modern") != std::string::npos) {
    Delete(config, reg::HKCR, entry.CLSIDPath() + std::string(kModernCategory));
    // Must follow the category itself and come before the class key. Another category left below
    // it would make both this deletion and that of the class key fail.
    Delete(config, reg::HKCR, entry.CLSIDPath() + "\\Implemented Categories");
  }
  Delete(config, reg::HKCR, entry.CLSIDPath());
}

void UnRegisterIconOverlay(const Config& config, const ShellExtension& entry) {
  if (entry.uuid.empty()) return;
  Delete(config, reg::HKLM, entry.ShellIconOverlayIdentifierPath());
}

void UnRegisterContextMenu(const Config& config, const ShellExtension& entry) {
  if (entry.uuid.empty()) return;
  // The Approved value and the AllFileSystemObjects key of a Modern entry are not touched here.
  Delete(config, reg::HKCR, entry.ContextMenuHandlerPath1());
  Delete(config, reg::HKCR, entry.ContextMenuHandlerPath2());
  Delete(config, reg::HKCR, entry.ContextMenuHandlerPath3());
  Delete(config, reg::HKCU, entry.ContextMenuHandlerPath4());
  Delete(config, reg::HKCU, entry.ContextMenuHandlerPath5());
  Delete(config, reg::HKCU, entry.ContextMenuHandlerPath6());
}

void UnRegister(const localpath::LPath& dllpath, const std::vector<ShellExtension>& entries, trace::Tracer& tracer) {
  const Config config{dllpath, entries, &tracer};
  for (const ShellExtension& entry : config.shell_extensions) {
    // Neither this call nor the one after it reports failure, so an entry that is only partly
    // there does not keep the later ones from being removed.
    UnRegisterCOM(config, entry);
    if (entry.overlay_icon) {
      UnRegisterIconOverlay(config, entry);
    } else {
      UnRegisterContextMenu(config, entry);
    }
  }
}

}  // namespace setup
