// Which Windows runs the updater.
#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/channel/channel.h"

namespace channel {

namespace osversion = platform::osversion;

// Asks RtlGetVersion for the running system's version and reduces it to one question, whether the
// major version is below 10.
errors::Result<osversion::OSVERSIONINFOEX> getWindowsVersion() {
  osversion::OSVERSIONINFOEX info;
  info.dwOSVersionInfoSize = sizeof(info);
  if (osversion::RtlGetVersion(&info) != osversion::kStatusSuccess) {
    return errors::Failf("RtlGetVersion call failed");
  }
  return info;
}

bool isOldWindows() {
  auto version = getWindowsVersion();
  if (!version) {
    logger::Printf("error detecting windows version: {}", version.error());
    // A failed query counts as not old, so false means either Windows 10 and later or an unknown
    // version.
    return false;
  }
  return version->dwMajorVersion < 10;
}

}  // namespace channel
