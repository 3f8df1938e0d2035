// RtlGetVersion: the version machine.json gives the simulated machine.
#include "platform/osversion.h"

#include "simcontrol/machine.h"

namespace platform::osversion {

std::int32_t RtlGetVersion(OSVERSIONINFOEX* info) {
  // The null test must come first, and the size must match exactly; a larger record is refused
  // too.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEX)) return kStatusInvalidParameter;
  auto root = machine::Root();
  if (!root) return kStatusUnsuccessful;
  // Read anew on each call, so an edited machine.json takes effect at once. The record is filled
  // only after loading succeeds.
  auto machine = machine::Load(*root);
  if (!machine) return kStatusUnsuccessful;
  info->dwMajorVersion = machine->os_major;
  info->dwMinorVersion = machine->os_minor;
  info->dwBuildNumber = machine->os_build;
  info->dwPlatformId = kVerPlatformWin32Nt;
  info->szCSDVersion[0] = u'\0';
  return kStatusSuccess;
}

}  // namespace platform::osversion
