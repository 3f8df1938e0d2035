// Taking a folder that keeps its opener out: a host descriptor used only to
// set the owner and then the record, as a handle opened for WRITE_OWNER and
// WRITE_DAC alone would be.
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "fs/folder_internal.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "security/security_internal.h"

namespace platform::fs {


Status Folder::TakeOwnership(std::string_view name, const security::SecurityDescriptor& security) const {
  constexpr std::string_view kOp = "SetSecurityInfo";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  ZARVO_ASSIGN_OR_RETURN(const int fd, sim::OpenFolderEntry(kOp, entry, name));
  const std::string context = fmt::format("{} {}", kOp, entry.path);
  auto set = security::SetEntrySecurity(impl_->root, sim::FdPath(fd), fd, impl_->in_snapshot, context,
                                        security::kOwnerSecurityInformation, security);
  if (set) {
    set = security::SetEntrySecurity(
        impl_->root, sim::FdPath(fd), fd, impl_->in_snapshot, context,
        security::kDaclSecurityInformation | security::kProtectedDaclSecurityInformation, security);
  }
  ::close(fd);
  return set;
}

}  // namespace platform::fs
