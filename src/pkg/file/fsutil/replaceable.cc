// Whether a standard user can replace a path or a folder on its way.
#include <algorithm>
#include <array>
#include <string_view>

#include "pkg/file/fsutil/foldertree.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;
namespace sec = platform::security;

// NT SERVICE\TrustedInstaller, which owns Windows' own folders.
constexpr std::string_view kSidTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What lets an account rename or delete a folder, or what is in it, or
// give itself that right.
constexpr std::uint32_t kReplaceRights = sec::kDelete | sec::kFileDeleteChild | sec::kWriteDac | sec::kWriteOwner;

bool IsTrusted(std::string_view sid) {
  const std::array<std::string_view, 3> trusted{sec::kSidLocalSystem, sec::kSidAdministrators, kSidTrustedInstaller};
  return std::ranges::find(trusted, sid) != trusted.end();
}

}  // namespace

errors::Status CheckNoUserCanReplace(const localpath::LPath& path) {
  std::vector<localpath::LPath> above;
  for (auto folder = path.Dir(); folder; folder = folder->Dir()) above.push_back(*folder);
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    const std::string name = it->String();
    ZARVO_ASSIGN_OR_RETURN(auto folder, fs::Folder::Open(name));
    ZARVO_ASSIGN_OR_RETURN(auto record, folder.GetSecurity());
    if (!IsTrusted(record.owner)) return errors::Failf("{} is owned by {}", name, record.owner);
    if (!record.has_dacl) return errors::Failf("{} can be changed by {}", name, sec::kSidEveryone);
    for (const std::string& sid : sec::AllowedSids(record, kReplaceRights)) {
      if (!IsTrusted(sid)) return errors::Failf("{} can be changed by {}", name, sid);
    }
  }
  return {};
}

}  // namespace fsutil
