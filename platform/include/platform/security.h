// Accounts, tokens and security descriptors of files, shaped like the Win32
// security calls (LookupAccountSid, GetTokenInformation,
// ConvertStringSecurityDescriptorToSecurityDescriptor, SetNamedSecurityInfo).
//
// Security descriptors on the simulated machine are a small record, not full
// access-control lists: the owner and the SIDs allowed to read and to write.
// Records live in <root>/state/security.json, keyed by Windows path; an
// inheritable record of a folder covers everything below it that has no
// record of its own. A record belongs to its file, as a security descriptor
// does: the file operations of the layer (fs.h) take it along when the file
// or a folder above it is renamed and drop it when the file is deleted. A path is taken through its links and junctions, as
// Windows opens it: the record that applies is its final target's. Access checks of the layer (AccessCheck) read the record;
// the host file modes reflect it only for host users other than the one that
// runs the machine (group and other bits: readable or writable when Everyone,
// Users or Authenticated Users may), since every simulated account is that
// one host user. Deny entries are not modelled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/process.h"

namespace platform::security {

using errors::Result;
using errors::Status;

// Well-known SIDs.
inline constexpr const char* kSidEveryone = "S-1-1-0";
inline constexpr const char* kSidInteractive = "S-1-5-4";
inline constexpr const char* kSidAuthenticatedUsers = "S-1-5-11";
inline constexpr const char* kSidLocalSystem = "S-1-5-18";
inline constexpr const char* kSidLocalService = "S-1-5-19";
inline constexpr const char* kSidNetworkService = "S-1-5-20";
inline constexpr const char* kSidAdministrators = "S-1-5-32-544";
inline constexpr const char* kSidUsers = "S-1-5-32-545";

// ERROR_NONE_MAPPED: a SID or name that names no account.
inline constexpr std::uint32_t kErrorNoneMapped = 1332;
// ERROR_INVALID_SECURITY_DESCR: malformed descriptor text.
inline constexpr std::uint32_t kErrorInvalidSecurityDescr = 1338;

enum class SidNameUse : std::uint32_t { User = 1, Group = 2, Domain = 3, Alias = 4, WellKnownGroup = 5 };

struct AccountName {
  std::string name;    // "alice", "SYSTEM", "Administrators"
  std::string domain;  // "DESKTOP-SIM", "NT AUTHORITY", "BUILTIN", "" (Everyone)
  SidNameUse use = SidNameUse::User;
};

// LookupAccountSid on the local machine: accounts of machine.json, their
// primary group "None" and the well-known SIDs above. Unknown or malformed:
// ERROR_NONE_MAPPED. No machine root: that error.
[[nodiscard]] Result<AccountName> LookupAccountSid(std::string_view sid);

// LookupAccountName: "name" or "DOMAIN\name", letter case ignored, to its SID.
// Unknown: ERROR_NONE_MAPPED.
[[nodiscard]] Result<std::string> LookupAccountName(std::string_view name);

// What GetTokenInformation tells of a token.
struct TokenInformation {
  std::string user;                 // TokenUser
  std::string primary_group;        // TokenPrimaryGroup: <machine SID>-513 ("None"); SYSTEM: S-1-5-18
  std::vector<std::string> groups;  // enabled groups; Administrators only when elevated or SYSTEM
  bool elevated = false;            // TokenElevation (SYSTEM: true)
  std::uint32_t session = 0;        // TokenSessionId
};

// The calling process's token (OpenProcessToken of the current process).
// Fails as CurrentIdentity fails.
[[nodiscard]] Result<TokenInformation> GetTokenInformation();

// ---- Security descriptors of files ----

// SECURITY_INFORMATION bits.
inline constexpr std::uint32_t kOwnerSecurityInformation = 0x1;
inline constexpr std::uint32_t kDaclSecurityInformation = 0x4;

// Desired access for AccessCheck.
inline constexpr std::uint32_t kFileReadData = 0x1;
inline constexpr std::uint32_t kFileWriteData = 0x2;

struct FileSecurity {
  std::string owner;               // owner SID; empty: not set
  std::vector<std::string> read;   // SIDs allowed to read
  std::vector<std::string> write;  // SIDs allowed to write
  bool inherit = false;            // the entries cover the content of a folder
  std::string inherited_from;      // on reading: the Windows path whose record applies ("" = own)
};

// ConvertStringSecurityDescriptorToSecurityDescriptor for the forms the
// programs use: "O:<sid>", "G:<sid>" (ignored), "D:<flags>(A;<inherit>;<rights>;;;<sid>)...".
// Rights GA/FA give read and write, GR/FR/GX/FX read, GW/FW write, or a
// hexadecimal mask; SIDs in text form or as the aliases BA BU SY WD AU IU LS
// NS. A deny entry, another entry type or malformed text:
// ERROR_INVALID_SECURITY_DESCR.
[[nodiscard]] Result<FileSecurity> ConvertStringSecurityDescriptor(std::string_view sddl);

// SetNamedSecurityInfo on a file or folder: sets the owner and/or the
// allowed lists as `what` says. Missing path: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND. Setting the owner to another account, or the lists
// when the caller is neither the owner nor allowed to write, needs an
// elevated or SYSTEM caller (ERROR_ACCESS_DENIED).
[[nodiscard]] Status SetNamedSecurityInfo(std::string_view path, std::uint32_t what,
                                          const FileSecurity& security);

// CreateDirectory with a security descriptor: creates one folder whose own
// record is `security` (owner, allowed lists, inheritance) from the start, so
// that nothing it would inherit ever applies to it (a protected list). An
// empty owner leaves the owner unset. The path exists (a link or junction
// included): ERROR_ALREADY_EXISTS; missing parent: ERROR_PATH_NOT_FOUND; an
// owner other than the caller needs an elevated or SYSTEM caller
// (ERROR_ACCESS_DENIED, and no folder is made).
[[nodiscard]] Status CreateDirectory(std::string_view path, const FileSecurity& security);

// GetNamedSecurityInfo: the record that applies to the path (its own, else the
// nearest inheritable one above it). Neither: a record with empty lists and
// empty owner, which AccessCheck treats as unrestricted. Missing path: as above.
[[nodiscard]] Result<FileSecurity> GetNamedSecurityInfo(std::string_view path);

// AccessCheck for the calling process: true when its token's user or an
// enabled group is allowed the desired access (kFileReadData, kFileWriteData)
// by the record that applies, or no record applies. Fails as the two above.
[[nodiscard]] Result<bool> AccessCheck(std::string_view path, std::uint32_t desired);

// AccessCheck with a client's token rather than the calling process's, as a
// service checks what a caller may do with the token of the calling process
// (OpenProcessToken of it, then AccessCheck): `token` is what that token
// tells (process::GetProcessIdentity). True when its user or one of its
// groups is allowed the desired access by the record that applies, or no
// record applies. The groups are those GetTokenInformation gives a process
// of the token's account, elevation and session: Administrators only when elevated (the
// filtered token of a non-elevated administrator holds it for deny only,
// which grants nothing); SYSTEM counts as SYSTEM and Administrators.
// Unknown account: ERROR_NONE_MAPPED; otherwise fails as AccessCheck.
[[nodiscard]] Result<bool> AccessCheckForToken(std::string_view path, std::uint32_t desired,
                                               const process::ProcessIdentity& token);

}  // namespace platform::security
