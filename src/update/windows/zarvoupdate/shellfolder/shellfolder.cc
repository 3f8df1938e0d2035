/*
 * Deletes the current user's registry entries of one desktop shell folder, working by best effort:
 * a step that fails is logged and the next one still runs, so a partly removed registration can be
 * finished by calling again. The NameSpace entry goes first, then the class keys, then the values
 * that hide the icon.
 */
#include "update/windows/zarvoupdate/shellfolder/shellfolder.h"

#include <string>

#include "pkg/logger/logger.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/client/globals.h"

namespace shellfolder {
namespace {

namespace reg = platform::registry;

constexpr std::string_view kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

bool IsNotFound(const errors::Error& error) { return error.Code() == platform::kErrorFileNotFound; }

}  // namespace

errors::Status RemoveShellFolder(std::string_view guid) {
  // An empty GUID would turn the paths below into those of the shared parent keys, and the value
  // name into that of a key's default value.
  if (guid.empty()) {
    logger::Print("WARNING: whitelabel shell folder guid is empty");
    return {};
  }
  const std::string u(guid);
  if (auto removed = reg::DeleteKey(reg::HKCU, std::string(kExplorer) + "Desktop\\NameSpace\\" + u); !removed) {
    logger::Printf("Error removing NameSpace+uuid {}", removed.error());
  }

  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\" + u;
  // Children come before their parents, since a key with subkeys is not deleted: InitPropertyBag
  // before Instance, and the class key last.
  for (const auto& key : {clsid + "\\Instance\\InitPropertyBag", clsid + "\\Instance", clsid + "\\DefaultIcon",
                          clsid + "\\ShellFolder", clsid + "\\InProcServer32", clsid}) {
    if (auto removed = reg::DeleteKey(reg::HKCU, key); !removed && !IsNotFound(removed.error())) {
      logger::Printf("Error removing {} {}", key, removed.error());
    }
  }

  for (const char* menu : {"NewStartPanel", "ClassicStartMenu"}) {
    const std::string key = std::string(kExplorer) + "HideDesktopIcons\\" + menu;
    auto opened = reg::Key::OpenKey(reg::HKCU, key, reg::KEY_ALL_ACCESS);
    if (!opened) {
      if (!IsNotFound(opened.error())) logger::Printf("Error opening {} {}", key, opened.error());
      // Without this key there is no value to delete; the other menu's key is still tried.
      continue;
    }
    if (auto removed = opened->DeleteValue(u); !removed && !IsNotFound(removed.error())) {
      logger::Printf("Error removing {} {}", key, removed.error());
    }
  }
  return {};
}

errors::Status RemoveShellFolder() { return RemoveShellFolder(client::ShellFolderUUID()); }

}  // namespace shellfolder
