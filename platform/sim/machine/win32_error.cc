/*
 * Turns numeric Win32 codes into error values with the system's English text, and sorts errors
 * into kinds such as not-found or exists. A code's text comes from one fixed table, built on first
 * use, with a numbered fallback for codes outside it; the functions that make errors put that text
 * in the message and keep the code beside it. The kind checks go the other way: they look at codes
 * and not at text, and walk the chain of causes, so an error keeps its kind after callers have
 * wrapped it.
 */
#include "platform/win32_error.h"

#include <fmt/format.h>

#include <unordered_map>

namespace platform {
namespace {

// The system's English message table for the codes the layer and the
// programs meet, word for word as FormatMessage gives them (without the
// trailing line break).
const std::unordered_map<std::uint32_t, std::string_view>& Messages() {
  // Built once, on the first call, and only read afterwards, so concurrent callers can share it.
  // The views point at string literals, which live as long as the program. A code entered twice
  // would still compile, but only one of the two texts would be kept. The %1 in the text of 193 is
  // not filled in.
  static const std::unordered_map<std::uint32_t, std::string_view> kTable = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {15, "The system cannot find the drive specified."},
      {17, "The system cannot move the file to a different disk drive."},
      {18, "There are no more files."},
      {19, "The media is write protected."},
      {21, "The device is not ready."},
      {31, "A device attached to the system is not functioning."},
      {32, "The process cannot access the file because it is being used by another process."},
      {33, "The process cannot access the file because another process has locked a portion of the file."},
      {38, "Reached the end of the file."},
      {50, "The request is not supported."},
      {53, "The network path was not found."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {112, "There is not enough space on the disk."},
      {120, "This function is not supported on this system."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {131, "An attempt was made to move the file pointer before the beginning of the file."},
      {145, "The directory is not empty."},
      {161, "The specified path is invalid."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {206, "The filename or extension is too long."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {288, "Attempt to release mutex not owned by caller."},
      {740, "The requested operation requires elevation."},
      {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
      {1008, "An attempt was made to reference a token that does not exist."},
      {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not "
             "read in, or write out, or flush, one of the files that contain the system's image of the "
             "registry."},
      {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
      {1051, "A stop control has been sent to a service that other running services are dependent on."},
      {1052, "The requested control is not valid for this service."},
      {1053, "The service did not respond to the start or control request in a timely fashion."},
      {1056, "An instance of the service is already running."},
      {1058, "The service cannot be started, either because it is disabled or because it has no "
             "enabled devices associated with it."},
      {1060, "The specified service does not exist as an installed service."},
      {1061, "The service cannot accept control messages at this time."},
      {1062, "The service has not been started."},
      {1063, "The service process could not connect to the service controller."},
      {1066, "The service has returned a service-specific error code."},
      {1067, "The process terminated unexpectedly."},
      {1072, "The specified service has been marked for deletion."},
      {1073, "The specified service already exists."},
      {1117, "The request could not be performed because of an I/O device error."},
      {1155, "No application is associated with the specified file for this operation."},
      {1168, "Element not found."},
      {1223, "The operation was canceled by the user."},
      {1312, "A specified logon session does not exist. It may already have been terminated."},
      {1314, "A required privilege is not held by the client."},
      {1326, "The user name or password is incorrect."},
      {1332, "No mapping between account names and security IDs was done."},
      {1338, "The security descriptor structure is invalid."},
      {1346, "Either a required impersonation level was not provided, or the provided impersonation level is invalid."},
      {1349, "The type of the token is inappropriate for its attempted use."},
      {1400, "Invalid window handle."},
      {1460, "This operation returned because the timeout period expired."},
      {1920, "The file cannot be accessed by the system."},
      {1921, "The name of the file cannot be resolved by the system."},
      {4390, "The file or directory is not a reparse point."},
      {4392, "The data present in the reparse point buffer is invalid."},
      {4393, "The tag present in the reparse point buffer is invalid."},
      {4395, "The object manager encountered a reparse point while retrieving an object."},
  };
  return kTable;
}

// True when some link, from the error itself down to its deepest cause, carries one of the codes.
// With code 5 wrapped around a cause with code 2, a search for 2 misses on the first link and hits
// on a later one.
bool ChainHasCode(const errors::Error& error, std::initializer_list<std::uint32_t> codes) {
  for (const errors::Error* e = &error; e != nullptr; e = e->Cause()) {
    // Code() reports the outermost code of the chain from e on; checking each
    // link finds a code even when an outer wrapper carries another one.
    auto code = e->Code();
    // Code() searches downwards from e, so an empty answer means that no deeper link has a code
    // either and the walk can stop.
    if (!code) return false;
    for (std::uint32_t c : codes) {
      if (*code == c) return true;
    }
  }
  return false;
}

}  // namespace

// Gives a text for whatever code is passed: one outside the table is named by its decimal number,
// so 99999 becomes "Win32 error 99999". The result is an owned copy, not a view into the table.
std::string SystemMessage(std::uint32_t code) {
  const auto& table = Messages();
  if (auto it = table.find(code); it != table.end()) return std::string(it->second);
  return fmt::format("Win32 error {}", code);
}

// The message is the system text alone, without an operation or a path; Win32PathError adds those.
errors::Error Win32Error(std::uint32_t code) {
  return errors::Error::WithCode(code, SystemMessage(code));
}

// The path goes into the message exactly as given, prefix and case included. For "open", "C:\x"
// and code 2 the message is "open C:\x: The system cannot find the file specified."
errors::Error Win32PathError(std::string_view op, std::string_view path, std::uint32_t code) {
  return errors::Error::WithCode(code, fmt::format("{} {}: {}", op, path, SystemMessage(code)));
}

// Covers a missing file, folder or drive, and 53, the network path that was not found, so a caller
// handles an absent share like an absent file.
bool IsNotExist(const errors::Error& error) {
  return ChainHasCode(error, {kErrorFileNotFound, kErrorPathNotFound, kErrorInvalidDrive, 53});
}

// Only the access-denied code counts. Related refusals in the table, such as 740 (elevation
// required) and 1314 (privilege not held), are not matched.
bool IsPermission(const errors::Error& error) {
  return ChainHasCode(error, {kErrorAccessDenied});
}

// Both codes are needed because Windows calls differ: CreateFile with CREATE_NEW reports "The file
// exists.", while CreateDirectory reports that the file already exists.
bool IsExist(const errors::Error& error) {
  return ChainHasCode(error, {kErrorAlreadyExists, kErrorFileExists});
}

}  // namespace platform
