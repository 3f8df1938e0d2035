// Win32 error codes and their system messages, as FormatMessage gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace platform {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidDrive = 15;
inline constexpr std::uint32_t kErrorNotSameDevice = 17;
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorNotAReparsePoint = 4390;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorCancelled = 1223;

// The system's message for a Win32 error code ("Access is denied."); codes
// without a known text give "Win32 error <n>".
[[nodiscard]] std::string SystemMessage(std::uint32_t code);

// An error carrying `code` whose text is the system's message alone.
[[nodiscard]] errors::Error Win32Error(std::uint32_t code);

// An error carrying `code` whose text is "<op> <path>: <system message>", the
// form of a failed file operation ("open \\?\C:\x: The system cannot find the
// file specified.").
[[nodiscard]] errors::Error Win32PathError(std::string_view op, std::string_view path,
                                           std::uint32_t code);

// True when the error chain carries ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
// (or another code that means the path does not exist).
[[nodiscard]] bool IsNotExist(const errors::Error& error);

// True when the error chain carries ERROR_ACCESS_DENIED.
[[nodiscard]] bool IsPermission(const errors::Error& error);

// True when the error chain carries ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS.
[[nodiscard]] bool IsExist(const errors::Error& error);

}  // namespace platform
