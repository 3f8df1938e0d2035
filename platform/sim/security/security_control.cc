// The operator's view and changes of file descriptors (simcontrol/security.h).
#include <fmt/format.h>

#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "security/file_access.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"

namespace platform::security {
namespace {

namespace stdfs = std::filesystem;
using process::internal::Win32;

// The final target of an existing path of the machine.
Result<stdfs::path> Target(const stdfs::path& root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(root, path));
  std::error_code ec;
  // Follows every link, so a junction leads to the descriptor of its target. It also fails for a
  // path that doesn't exist, which is how a missing entry is noticed.
  auto real = stdfs::canonical(host, ec);
  if (ec) {
    // Tells a missing last part from a missing folder: with C:\Open present, C:\Open\x.txt gives
    // kErrorFileNotFound, while C:\None\x.txt gives kErrorPathNotFound when C:\None is absent.
    const bool folder = stdfs::is_directory(host.parent_path(), ec);
    return errors::Fail(Win32(folder ? kErrorFileNotFound : kErrorPathNotFound, std::string(path)));
  }
  return real;
}

Status Store(const stdfs::path& host, std::string_view path, const SecurityDescriptor& own) {
  if (auto written = sim::WriteOwnDescriptor(host, own); !written) {
    return errors::Fail(written.error().Wrap(fmt::format("set security of {}", path)));
  }
  return {};
}

}  // namespace

Result<std::string> ShowFileSecurity(const stdfs::path& root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto host, Target(root, path));
  return ConvertSecurityDescriptorToString(sim::EffectiveDescriptor(root, host, true));
}

// Merges the given parts into the entry's own descriptor: "O:SY" changes the owner and keeps the
// access list, "D:P(A;;FA;;;BA)" replaces the list and keeps the owner. No token is consulted,
// since the change is the operator's and not the running account's. The text is parsed before the
// path is looked up, so bad text fails without touching the file.
Status SetFileSecurity(const stdfs::path& root, std::string_view path, std::string_view sddl) {
  ZARVO_ASSIGN_OR_RETURN(auto given, ConvertStringSecurityDescriptor(sddl));
  ZARVO_ASSIGN_OR_RETURN(auto host, Target(root, path));
  SecurityDescriptor own = sim::ReadOwnDescriptor(host).value_or(SecurityDescriptor{});
  // An owner that so far came from the folder above is written down, so that storing an own
  // descriptor doesn't lose it.
  if (own.owner.empty()) own.owner = sim::EffectiveDescriptor(root, host, true).owner;
  if (!given.owner.empty()) own.owner = given.owner;
  if (given.has_dacl) {
    own.has_dacl = true;
    own.dacl_protected = given.dacl_protected;
    own.dacl = given.dacl;
  }
  return Store(host, path, own);
}

Status TakeOwnership(const stdfs::path& root, std::string_view path, std::string_view owner) {
  ZARVO_ASSIGN_OR_RETURN(auto host, Target(root, path));
  // Starts from the stored descriptor so that the entry's own access list survives; only the owner
  // is replaced.
  SecurityDescriptor own = sim::ReadOwnDescriptor(host).value_or(SecurityDescriptor{});
  own.owner = std::string(owner);
  return Store(host, path, own);
}

}  // namespace platform::security
