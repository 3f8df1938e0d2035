// Known folders (SHGetKnownFolderPath) and COM initialisation per thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/errors.h"

namespace platform {

using HRESULT = std::int32_t;
inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kS_FALSE = 1;
inline constexpr HRESULT kRPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005);

inline constexpr std::uint32_t kCoinitMultithreaded = 0x0;
inline constexpr std::uint32_t kCoinitApartmentThreaded = 0x2;
inline constexpr std::uint32_t kCoinitDisableOle1Dde = 0x4;

// CoInitializeEx on the calling thread: S_OK the first time, S_FALSE when the
// thread already runs in that model, RPC_E_CHANGED_MODE when it runs in the
// other one. Each S_OK or S_FALSE must be balanced by CoUninitialize.
[[nodiscard]] HRESULT CoInitializeEx(std::uint32_t flags);
void CoUninitialize();

enum class KnownFolderId {
  RoamingAppData,  // <profile>\AppData\Roaming
  LocalAppData,    // <profile>\AppData\Local
  ProgramData,     // the machine's ProgramData
  Desktop,         // <profile>\Desktop
  Profile,         // <profile>
  ProgramFiles,    // C:\Program Files
  Windows,         // C:\Windows
};

// SHGetKnownFolderPath for the calling process's account: the folder's Windows
// path. Fails with ERROR_FILE_NOT_FOUND (as an HRESULT-style error) when the
// account has no profile or the machine has no such folder.
[[nodiscard]] errors::Result<std::string> SHGetKnownFolderPath(KnownFolderId id);

}  // namespace platform
