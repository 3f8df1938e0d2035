// Taking a folder tree away from every account but SYSTEM and Administrators,
// by handle.
#include <utility>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/file/fsutil/internal.h"
#include "platform/win32_error.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;
namespace sec = platform::security;

// Sets the owner first: once Administrators own it, the access list can be
// replaced whatever it allowed before.
template <typename Target>
errors::Status Restrict(const Target& set_on, bool inherit) {
  const sec::SecurityDescriptor record = AdministratorsOnly(inherit);
  ZARVO_RETURN_IF_ERROR(set_on(sec::kOwnerSecurityInformation, record));
  // The protected flag cuts the object off from its parent's inheritable entries, which would
  // otherwise be merged into the new list.
  return set_on(sec::kDaclSecurityInformation | sec::kProtectedDaclSecurityInformation, record);
}

// Folders pass true so that the record is built to be inherited by what is created in them later;
// a file has nothing below it and passes false.
errors::Status RestrictFolder(const fs::Folder& folder) {
  return Restrict([&](std::uint32_t what, const sec::SecurityDescriptor& record) {
    return folder.SetSecurity(what, record);
  }, true);
}

errors::Status RestrictFile(const fs::File& file) {
  return Restrict([&](std::uint32_t what, const sec::SecurityDescriptor& record) {
    return fs::SetSecurityInfo(file, what, record);
  }, false);
}

// Recognises an entry that the listing showed as a plain file or folder but that had become a link
// by the time it was opened.
bool IsLinkMet(const errors::Error& error) { return error.Code() == fs::kErrorReparsePointEncountered; }

}  // namespace

sec::SecurityDescriptor AdministratorsOnly(bool inherit) {
  const std::vector<std::string> trusted{sec::kSidLocalSystem, sec::kSidAdministrators};
  return sec::AllowOnly(sec::kSidAdministrators, trusted, trusted, inherit);
}

// The top folder is restricted before its entries are visited, and a failure there ends the call.
// A failure on a single entry is only recorded in the returned list, and the walk goes on.
errors::Result<std::vector<LeftBehind>> RestrictToAdministrators(const fs::Folder& top) {
  ZARVO_RETURN_IF_ERROR(RestrictFolder(top));
  std::vector<LeftBehind> missed;
  // Gives true only for a folder that was opened and restricted. A miss gives false, not an error,
  // so the rest of the tree is still handled.
  auto visit = [&](const fs::Folder& parent, const fs::FileInfo& entry) -> errors::Result<bool> {
    const std::string path = internal::EntryPath(parent.Name(), entry.name);
    auto miss = [&](bool folder, errors::Error why) {
      missed.push_back({path, folder, std::move(why)});
      return false;
    };
    auto remove_link = [&] {
      if (auto removed = parent.Remove(entry.name); !removed) return miss(false, removed.error());
      return false;
    };
    // Comes before the folder test because a junction carries the directory attribute as well.
    if (entry.IsReparsePoint()) return remove_link();
    if (entry.IsDir()) {
      auto folder = parent.OpenFolder(entry.name);
      if (!folder) return IsLinkMet(folder.error()) ? remove_link() : miss(true, folder.error());
      if (auto restricted = RestrictFolder(*folder); !restricted) return miss(true, restricted.error());
      return true;
    }
    auto file = parent.OpenFile(entry.name, fs::kRead);
    if (!file) return IsLinkMet(file.error()) ? remove_link() : miss(false, file.error());
    if (auto restricted = RestrictFile(*file); !restricted) return miss(false, restricted.error());
    return false;
  };
  // An error of the walk itself is returned in place of the misses gathered so far.
  ZARVO_RETURN_IF_ERROR(fs::WalkTree(top, visit));
  return missed;
}

}  // namespace fsutil
