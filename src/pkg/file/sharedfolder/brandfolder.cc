// The brand's folder below ProgramData, opened by handle, and taken back by
// runs as SYSTEM or elevated.
#include <string>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "platform/win32_error.h"

namespace sharedfolder {
namespace {

namespace fs = platform::fs;
namespace security = platform::security;
using localpath::LPath;

bool Missing(const errors::Error& error) {
  const auto code = error.Code();
  return code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound;
}

// The folder `name` of `parent`, created (with what `parent` passes on) when
// missing.
errors::Result<fs::Folder> OpenOrCreateIn(const fs::Folder& parent, const std::string& name) {
  auto opened = parent.OpenFolder(name);
  if (opened || opened.error().Code() != platform::kErrorFileNotFound) return opened;
  auto made = parent.CreateFolder(name);
  if (made || made.error().Code() != platform::kErrorAlreadyExists) return made;
  return parent.OpenFolder(name);  // made by another process meanwhile
}

// The folder at `path`, the missing ones on the way created one name at a
// time below the nearest one that exists.
errors::Result<fs::Folder> OpenOrCreate(const LPath& path) {
  auto opened = fs::Folder::Open(path.String());
  if (opened || !Missing(opened.error())) return opened;
  const auto parent_path = path.Dir();
  if (!parent_path) return opened;
  ZARVO_ASSIGN_OR_RETURN(auto parent, OpenOrCreate(*parent_path));
  return OpenOrCreateIn(parent, path.Base());
}

// Gives the folder to Administrators with the standard record, unless it
// has both already.
void TakeBack(const fs::Folder& folder) {
  const auto record = StandardRecord();
  auto current = folder.GetSecurity();
  if (!current) return;
  if (current->owner == record.owner && HasRecord(*current, record)) return;
  (void)folder.SetSecurity(security::kOwnerSecurityInformation | security::kDaclSecurityInformation |
                               security::kProtectedDaclSecurityInformation,
                           record);
}

}  // namespace

security::SecurityDescriptor StandardRecord() {
  using security::Ace;
  constexpr std::uint32_t kBoth = security::kObjectInheritAce | security::kContainerInheritAce;
  // Adding files and folders, and writing their extended attributes and attributes.
  constexpr std::uint32_t kAdd = security::kFileAddFile | security::kFileAddSubdirectory | security::kFileWriteEa |
                                 security::kFileWriteAttributes;
  security::SecurityDescriptor record;
  record.owner = security::kSidAdministrators;
  record.has_dacl = true;
  record.dacl_protected = true;
  record.dacl = {
      Ace{security::AceType::AccessAllowed, kBoth, security::kFileAllAccess, security::kSidLocalSystem},
      Ace{security::AceType::AccessAllowed, kBoth, security::kFileAllAccess, security::kSidAdministrators},
      Ace{security::AceType::AccessAllowed, kBoth | security::kInheritOnlyAce, security::kGenericAll,
          security::kSidCreatorOwner},
      Ace{security::AceType::AccessAllowed, kBoth, security::kFileReadExecute, security::kSidUsers},
      Ace{security::AceType::AccessAllowed, security::kContainerInheritAce, kAdd, security::kSidUsers},
  };
  return record;
}

errors::Result<fs::Folder> OpenBrandFolder(const LPath& path) {
  ZARVO_ASSIGN_OR_RETURN(const bool elevated, Elevated());
  const auto parent_path = path.Dir();
  if (!parent_path) return fs::Folder::Open(path.String());
  ZARVO_ASSIGN_OR_RETURN(auto parent, OpenOrCreate(*parent_path));
  const std::string name = path.Base();
  const auto record = StandardRecord();
  for (int attempt = 0;; ++attempt) {
    auto opened = parent.OpenFolder(name);
    if (opened) {
      if (elevated) TakeBack(*opened);
      return opened;
    }
    const auto code = opened.error().Code();
    if (attempt >= 3) return opened;
    if (code == platform::kErrorFileNotFound) {
      auto made = parent.CreateFolder(name, elevated ? &record : nullptr);
      if (made || made.error().Code() != platform::kErrorAlreadyExists) return made;
    } else if (elevated && code == fs::kErrorReparsePointEncountered) {
      ZARVO_RETURN_IF_ERROR(parent.Remove(name));
    } else if (elevated && code == platform::kErrorDirectory) {
      ZARVO_RETURN_IF_ERROR(MoveAside(parent, name));
    } else if (elevated && code == platform::kErrorAccessDenied) {
      // A folder whose record keeps even Administrators out: taken with the
      // take-ownership privilege, then opened.
      ZARVO_RETURN_IF_ERROR(parent.TakeOwnership(name, record));
    } else {
      return opened;
    }
  }
}

errors::Result<fs::Folder> UseBrandFolder(const LPath& path) {
  ZARVO_ASSIGN_OR_RETURN(const bool elevated, Elevated());
  if (elevated) return OpenBrandFolder(path);
  return fs::Folder::Open(path.String());
}

}  // namespace sharedfolder
