// Windows' default descriptors of a new machine's folders.
#include "security/default_security.h"

#include <fmt/format.h>

#include "platform/security.h"
#include "security/file_access.h"
#include "simcontrol/machine.h"

namespace platform::sim {
namespace {

struct Default {
  const char* path;
  const char* sddl;
};

// Administrators and SYSTEM have full control everywhere; CREATOR OWNER
// gives whoever makes something in a folder full control of it.
constexpr Default kDefaults[] = {
    // Users read and run; any signed-in user may make a folder in the root
    // and change what is in such folders.
    {"C:\\", "O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;0x1301bf;;;AU)(A;;0x4;;;AU)"},
    {"C:\\Windows", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)"},
    // Users may make files and folders (not list them), and own what they make.
    {"C:\\Windows\\Temp", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100026;;;BU)(A;OICIIO;GA;;;CO)"},
    {"C:\\Windows\\SystemTemp", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"C:\\Windows\\System32\\config\\systemprofile", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"C:\\Program Files", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)"},
    {"C:\\Program Files (x86)", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)"},
    // Users may make folders and files and own what they make; they read
    // the rest.
    {"C:\\ProgramData",
     "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)"},
    {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
     "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
    {"C:\\Users", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x1200a9;;;WD)"},
    {"C:\\Users\\Public", "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)"},
};

errors::Status Apply(const std::filesystem::path& root, const std::string& path, const std::string& sddl) {
  ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(root, path));
  ZARVO_ASSIGN_OR_RETURN(auto descriptor, security::ConvertStringSecurityDescriptor(sddl));
  if (auto written = WriteOwnDescriptor(host, descriptor); !written) {
    return errors::Fail(written.error().Wrap(fmt::format("security of {}", path)));
  }
  return {};
}

}  // namespace

errors::Status SetDefaultDescriptors(const std::filesystem::path& root) {
  for (const auto& d : kDefaults) ZARVO_RETURN_IF_ERROR(Apply(root, d.path, d.sddl));
  return {};
}

errors::Status SetProfileDescriptor(const std::filesystem::path& root, const std::string& profile,
                                    const std::string& sid) {
  return Apply(root, profile, fmt::format("O:{0}D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;{0})", sid));
}

}  // namespace platform::sim
