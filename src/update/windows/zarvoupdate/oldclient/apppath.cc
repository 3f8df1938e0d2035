// Which folder may be scheduled for deletion as the older client's program
// folder: the uninstall record names it, and an administrator's mistake or a
// tampered record must not take a system folder or this updater with it.
#include <array>
#include <string>
#include <vector>

#include "base/wintext/wintext.h"
#include "pkg/path/systempath/systempath.h"
#include "platform/env.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"

namespace oldclient::internal {

using localpath::LPath;

namespace {

// True when `above` is `path` or a folder above it, names compared as
// Windows compares them.
bool IsAtOrAbove(const LPath& above, const LPath& path) {
  std::vector<std::string> upper = above.Components();
  std::vector<std::string> lower = path.Components();
  while (!upper.empty() && upper.back().empty()) upper.pop_back();
  while (!lower.empty() && lower.back().empty()) lower.pop_back();
  if (upper.size() > lower.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (!wintext::EqualFold(upper[i], lower[i])) return false;
  }
  return true;
}

// The machine's and the running account's system folders.
std::vector<LPath> SystemFolders() {
  std::vector<LPath> folders;
  constexpr std::array kKnown = {platform::KnownFolderId::Windows, platform::KnownFolderId::ProgramFiles,
                                 platform::KnownFolderId::ProgramData, platform::KnownFolderId::Profile,
                                 platform::KnownFolderId::RoamingAppData, platform::KnownFolderId::LocalAppData,
                                 platform::KnownFolderId::Desktop};
  for (auto id : kKnown) {
    if (auto folder = systempath::KnownFolder(id)) folders.push_back(*folder);
  }
  for (const char* name : {"ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles", "CommonProgramFiles(x86)",
                           "PUBLIC", "SystemRoot"}) {
    const std::string text = platform::GetenvOrEmpty(name);
    if (text.empty()) continue;
    if (auto folder = localpath::NewFromPublicString(text)) folders.push_back(*folder);
  }
  return folders;
}

}  // namespace

std::optional<std::string> WhyNotRemovable(const LPath& folder, const LPath& install_root) {
  if (folder.IsRoot() || !folder.Dir()) return "it is a drive or share root";
  if (!install_root.IsEmpty() && IsAtOrAbove(folder, install_root)) return "it holds this updater's install folder";
  for (const LPath& system : SystemFolders()) {
    if (IsAtOrAbove(folder, system)) return std::string("it is or holds the system folder ") + system.String();
  }
  if (auto windows = systempath::KnownFolder(platform::KnownFolderId::Windows); windows && IsAtOrAbove(*windows, folder)) {
    return "it lies in the Windows folder";
  }
  return std::nullopt;
}

}  // namespace oldclient::internal
