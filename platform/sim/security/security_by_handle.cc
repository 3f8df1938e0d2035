// GetSecurityInfo and SetSecurityInfo on open handles: the descriptor of
// what the handle holds, wherever it is now, with the meaning of the named
// calls (security_files.cc).
#include <string>

#include <fmt/format.h>

#include "fs/folder_internal.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "security/file_access.h"
#include "security/security_internal.h"

namespace platform::fs {
namespace {

using security::SecurityDescriptor;

// A borrowed view of an open File or Folder: `root` points into the object's own state and the
// descriptor isn't owned, so a Handle must not outlive the call it is made for. The defaults stand
// for an object that isn't open, where `root` is null.
struct Handle {
  int fd = -1;
  const std::filesystem::path* root = nullptr;
  bool in_snapshot = false;
};

Result<SecurityDescriptor> Get(std::string_view name, const Handle& handle) {
  // Must precede the use of `root`, which is null when there is no open handle. The name serves
  // only for the error text.
  if (handle.fd < 0) return errors::Fail(Win32PathError("GetSecurityInfo", name, kErrorInvalidHandle));
  return sim::EffectiveDescriptor(*handle.root, sim::FdPath(handle.fd), true);
}

Status Set(std::string_view name, const Handle& handle, std::uint32_t what, const SecurityDescriptor& security) {
  if (handle.fd < 0) return errors::Fail(Win32PathError("SetSecurityInfo", name, kErrorInvalidHandle));
  // Both the /proc/self/fd path and the descriptor are passed. With `fd` at 0 or above, the
  // entry's own descriptor is read and written through it, so a rename since opening doesn't
  // redirect the change.
  return security::SetEntrySecurity(*handle.root, sim::FdPath(handle.fd), handle.fd, handle.in_snapshot,
                                    fmt::format("SetSecurityInfo {}", name), what, security);
}

// An object without an implementation gives the default Handle, whose fd of -1 Get and Set turn
// into kErrorInvalidHandle.
Handle Of(const File& file) {
  if (file.impl() == nullptr) return {};
  return {file.impl()->fd, &file.impl()->root, file.impl()->in_snapshot};
}

Handle Of(const Folder& folder) {
  if (folder.impl() == nullptr) return {};
  return {folder.impl()->fd, &folder.impl()->root, folder.impl()->in_snapshot};
}

}  // namespace

Result<SecurityDescriptor> GetSecurityInfo(const File& file) { return Get(file.Name(), Of(file)); }

Status SetSecurityInfo(const File& file, std::uint32_t what, const SecurityDescriptor& security) {
  // A handle for READ_CONTROL alone has neither WRITE_DAC nor WRITE_OWNER.
  if (const int fd = sim::Fd(file); fd >= 0 && sim::ControlOnly(fd)) {
    return errors::Fail(Win32PathError("SetSecurityInfo", file.Name(), kErrorAccessDenied));
  }
  return Set(file.Name(), Of(file), what, security);
}

Result<SecurityDescriptor> Folder::GetSecurity() const { return Get(name_, Of(*this)); }

Status Folder::SetSecurity(std::uint32_t what, const SecurityDescriptor& security) const {
  return Set(name_, Of(*this), what, security);
}

}  // namespace platform::fs
