// The updater's picture of a Windows account, and the operations on it that
// need no registry helpers beyond the profile list: the account that runs the
// process (`New`), the text form in which one updater process hands a user to
// another with -usr (`Encode`, `Decode`), the user's profile and desktop
// folders, the test for the service accounts and the all-users access list.
//
// A WindowsUser is a plain value, built once by whoever makes it and never
// changed afterwards; the process-wide user is replaced as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace whitelabels {
class Whitelabel;
}

namespace users {

struct WindowsUser {
  std::string name;    // account name without the domain ("SYSTEM")
  std::string domain;  // domain or computer name ("NT AUTHORITY")
  std::string sid;     // standard string form ("S-1-5-18")
  localpath::LPath appdata;           // roaming AppData; may be empty for users found in the registry
  localpath::LPath service_discovery;  // normally Appdata\<DataFolderName>\ServiceDiscovery; may be empty

  // Field by field; the folders by their stored text.
  [[nodiscard]] bool operator==(const WindowsUser& other) const;

  // The text that follows -usr on a command line: the compact JSON form (see
  // ToJSON) in base64url (RFC 4648 section 5) with '=' padding. Empty text
  // when the record cannot be written as JSON (a field that is not UTF-8).
  [[nodiscard]] std::string Encode() const;

  // The profile folder: ProfileImagePath of
  // HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\<SID>, taken
  // as stored (environment references are not expanded) and made an LPath by
  // NewFromPublicString. Fails with "failed to open registry key: <cause>"
  // (a missing entry, or a SID that is not of the form S-1-<digits>(-<digits>)+,
  // which never reaches the registry), "failed to get ProfileImagePath:
  // <cause>", or NewFromPublicString's error.
  [[nodiscard]] errors::Result<localpath::LPath> GetUserProfilePath() const;

  // GetUserProfilePath joined with "Desktop"; its error wrapped as
  // "failed to get user profile path: <cause>".
  [[nodiscard]] errors::Result<localpath::LPath> GetDesktopPath() const;

  // Domain, a backslash, Name. Never fails.
  [[nodiscard]] std::string FullUsername() const;
};

// The account that runs this process, with Appdata from the APPDATA variable
// (NewFromPublicString: unset or empty gives the current folder) and
// ServiceDiscovery = Appdata\<brand.DataFolderName()>\ServiceDiscovery.
// No user (nullopt) when the account cannot be read ("error getting current
// user: <error>" is logged) or APPDATA cannot be made a path ("error getting
// appdata from env: <error>"). When only the token's user cannot be read the
// record is built with an empty SID and the reason is logged.
[[nodiscard]] std::optional<WindowsUser> New(const whitelabels::Whitelabel& brand);

// The record back from the text Encode gives. Fails with the base64 decoder's
// error ("illegal base64 data at input byte <n>") on text outside the
// base64url alphabet ('+' and '/' included) or without its '=' padding; with
// the JSON reader's error on malformed JSON or a field of the wrong type; with
// "decoded WindowsUser has invalid fields" when Name is blank (empty or
// Unicode white space only, U+00A0 and U+3000 included) or Appdata or
// ServiceDiscovery is empty; and with "decoded WindowsUser has invalid fields:
// invalid SID \"<sid>\"" when the SID is not of the form
// S-1-<digits>(-<digits>)+ (an empty SID included), since the SID goes into
// file names, registry paths and task paths. Domain is not checked, nor are
// the folders against the file system.
[[nodiscard]] errors::Result<WindowsUser> Decode(std::string_view text);

// The compact JSON form: one object with exactly the keys "Name", "Domain",
// "SID", "Appdata", "ServiceDiscovery" in this order, the folders in their '/'
// form. Fails (never throws) when a field is not valid UTF-8.
[[nodiscard]] errors::Result<std::string> ToJSON(const WindowsUser& user);

// Reads the JSON form: unknown keys are ignored, a missing key or null leaves
// the field empty, every '\' in a folder becomes '/'. Fails with the error of
// jsonparse::Parse on text it refuses, and with the JSON library's error on a
// top level that is not an object or a field that is not a string. Never
// throws; checks nothing else (see Decode).
[[nodiscard]] errors::Result<WindowsUser> FromJSON(std::string_view json);

// True exactly for "S-1-5-18", "S-1-5-19" and "S-1-5-20" (local system, local
// service, network service); whole text, letter case significant.
[[nodiscard]] bool SIDIsSystem(std::string_view sid);

// The descriptor SetPermissionsForAllUsers applies: generic all access for
// the built-in Administrators and Users groups, inherited by files and
// subfolders, in a protected access list.
inline constexpr const char* kAllUsersSDDL = "D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;BU)";

// Sets kAllUsersSDDL's access list as the DACL of the one file or folder at
// `path` ('/' taken as '\'); owner, group and system list stay as they are.
// Returns the platform's error of the first step that fails (descriptor
// text, or setting it: missing path, access denied); logs nothing.
[[nodiscard]] errors::Status SetPermissionsForAllUsers(std::string_view path);

}  // namespace users
