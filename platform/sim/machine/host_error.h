// Host (errno) failures turned into Win32 errors, so that no host text ever
// reaches what the programs write or log. Simulation backend only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::sim {

// The Win32 code that stands for an errno value. ENOENT gives
// ERROR_FILE_NOT_FOUND; use NotFoundCode when the host path is known.
[[nodiscard]] std::uint32_t Win32FromErrno(int err);

// ERROR_FILE_NOT_FOUND when the parent folder of `host` exists, else
// ERROR_PATH_NOT_FOUND (as Windows tells the two apart).
[[nodiscard]] std::uint32_t NotFoundCode(const std::filesystem::path& host);

// Win32FromErrno, with ENOENT and ENOTDIR decided by NotFoundCode(host).
[[nodiscard]] std::uint32_t Win32FromErrno(int err, const std::filesystem::path& host);

// "<op> <windows_path>: <system message>" for a failed host call on `host`.
[[nodiscard]] errors::Error HostPathError(std::string_view op, std::string_view windows_path,
                                          int err, const std::filesystem::path& host);

}  // namespace platform::sim
