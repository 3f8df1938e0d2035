// The Windows version, as RtlGetVersion of ntdll.dll reports it.
#pragma once

#include <cstdint>

namespace platform::osversion {

// The version record: the full RTL_OSVERSIONINFOW layout (276 bytes).
struct OSVERSIONINFOEX {
  std::uint32_t dwOSVersionInfoSize = 0;  // set to sizeof(OSVERSIONINFOEX) before the call
  std::uint32_t dwMajorVersion = 0;
  std::uint32_t dwMinorVersion = 0;
  std::uint32_t dwBuildNumber = 0;
  std::uint32_t dwPlatformId = 0;
  char16_t szCSDVersion[128] = {};  // the service pack, NUL-terminated; empty when none
};
static_assert(sizeof(OSVERSIONINFOEX) == 276);

// dwPlatformId of every Windows NT.
inline constexpr std::uint32_t kVerPlatformWin32Nt = 2;

// NTSTATUS values of RtlGetVersion.
inline constexpr std::int32_t kStatusSuccess = 0;
inline constexpr std::int32_t kStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001);
inline constexpr std::int32_t kStatusInvalidParameter = static_cast<std::int32_t>(0xC000000D);

// RtlGetVersion: fills `info` with the running Windows' version and returns
// kStatusSuccess. A record whose dwOSVersionInfoSize is not
// sizeof(OSVERSIONINFOEX) is left as it is: kStatusInvalidParameter. On the
// simulated machine the version is machine.json's; a machine that cannot be
// read gives kStatusUnsuccessful (Windows' own call cannot fail that way).
[[nodiscard]] std::int32_t RtlGetVersion(OSVERSIONINFOEX* info);

}  // namespace platform::osversion
