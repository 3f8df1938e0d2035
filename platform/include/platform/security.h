// Accounts, tokens and security descriptors of files, shaped like the Win32
// security calls (LookupAccountSid, GetTokenInformation,
// ConvertStringSecurityDescriptorToSecurityDescriptor, SetNamedSecurityInfo).
//
// A file's security descriptor is an owner and a discretionary access list
// of allow and deny entries with Windows' inheritance flags. Every file
// operation of the layer (fs.h) checks it as Windows' access check does, and
// refuses with ERROR_ACCESS_DENIED. A descriptor belongs to its file: it
// moves with a rename and goes with a delete. A path is taken through its
// links and junctions, as Windows opens it: the descriptor that applies is
// its final target's. A file with no descriptor of its own and none to
// inherit is open to all, as on a FAT volume.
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
  // Groups that match deny entries only: a non-elevated administrator's Administrators.
  std::vector<std::string> deny_only_groups;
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
inline constexpr std::uint32_t kProtectedDaclSecurityInformation = 0x80000000;
inline constexpr std::uint32_t kUnprotectedDaclSecurityInformation = 0x20000000;

// Access rights of files and folders (the folder meaning second).
inline constexpr std::uint32_t kFileReadData = 0x1;  // FILE_LIST_DIRECTORY
inline constexpr std::uint32_t kFileListDirectory = 0x1;
inline constexpr std::uint32_t kFileWriteData = 0x2;  // FILE_ADD_FILE
inline constexpr std::uint32_t kFileAddFile = 0x2;
inline constexpr std::uint32_t kFileAppendData = 0x4;  // FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kFileAddSubdirectory = 0x4;
inline constexpr std::uint32_t kFileReadEa = 0x8;
inline constexpr std::uint32_t kFileWriteEa = 0x10;
inline constexpr std::uint32_t kFileExecute = 0x20;  // FILE_TRAVERSE
inline constexpr std::uint32_t kFileTraverse = 0x20;
inline constexpr std::uint32_t kFileDeleteChild = 0x40;
inline constexpr std::uint32_t kFileReadAttributes = 0x80;
inline constexpr std::uint32_t kFileWriteAttributes = 0x100;
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kReadControl = 0x20000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
inline constexpr std::uint32_t kWriteOwner = 0x80000;
inline constexpr std::uint32_t kSynchronize = 0x100000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;
// The file generic mapping (FILE_GENERIC_*, FILE_ALL_ACCESS).
inline constexpr std::uint32_t kFileGenericRead = 0x120089;
inline constexpr std::uint32_t kFileGenericWrite = 0x120116;
inline constexpr std::uint32_t kFileGenericExecute = 0x1200A0;
inline constexpr std::uint32_t kFileAllAccess = 0x1F01FF;
// What icacls calls "modify" (M) and "read and execute" (RX).
inline constexpr std::uint32_t kFileModify = 0x1301BF;
inline constexpr std::uint32_t kFileReadExecute = 0x1200A9;

// CREATOR OWNER: in an inheritable entry, stands for the owner of what
// inherits it.
inline constexpr const char* kSidCreatorOwner = "S-1-3-0";

// ACE flags.
inline constexpr std::uint32_t kObjectInheritAce = 0x1;       // OI
inline constexpr std::uint32_t kContainerInheritAce = 0x2;    // CI
inline constexpr std::uint32_t kNoPropagateInheritAce = 0x4;  // NP
inline constexpr std::uint32_t kInheritOnlyAce = 0x8;         // IO
inline constexpr std::uint32_t kInheritedAce = 0x10;          // ID

enum class AceType : std::uint32_t { AccessAllowed = 0, AccessDenied = 1 };

// An access-control entry.
struct Ace {
  AceType type = AceType::AccessAllowed;
  std::uint32_t flags = 0;  // k*Ace bits
  std::uint32_t mask = 0;   // access rights, generic ones included
  std::string sid;

  friend bool operator==(const Ace&, const Ace&) = default;
};

// A security descriptor: owner and discretionary access list (the group and
// the system list are not kept). No DACL (`has_dacl` false) allows everything;
// an empty DACL allows nothing but the owner's implicit rights. A protected
// DACL inherits nothing from the folder above.
struct SecurityDescriptor {
  std::string owner;  // owner SID; empty: not set
  bool has_dacl = false;
  bool dacl_protected = false;
  std::vector<Ace> dacl;  // in evaluation order; inherited entries carry kInheritedAce

  // True when the descriptor holds entries of its own or is protected, that
  // is, more than what it inherits.
  [[nodiscard]] bool HasOwnAccessList() const;
};

// A protected descriptor allowing `read` to read and run and `write` to
// write and delete (both: full control); with `inherit`, its entries are
// inherited by files and folders below (OI|CI).
[[nodiscard]] SecurityDescriptor AllowOnly(std::string owner, const std::vector<std::string>& read,
                                           const std::vector<std::string>& write, bool inherit);

// The SIDs that an allow entry in effect (not inherit-only) grants any of
// `rights` (generic rights mapped), in entry order, each once.
[[nodiscard]] std::vector<std::string> AllowedSids(const SecurityDescriptor& descriptor, std::uint32_t rights);

// ConvertStringSecurityDescriptorToSecurityDescriptor: "O:<sid>", "G:<sid>"
// (ignored), "D:<flags>(<type>;<flags>;<rights>;;;<sid>)...", "S:..."
// (ignored). Types A and D; flags OI CI NP IO ID; DACL flags P AI AR; rights
// as the two-letter codes (GA GR GW GX FA FR FW FX SD RC WD WO and the
// directory-service letters) or a hexadecimal mask; SIDs in text form or as
// the aliases BA BU SY WD AU IU LS NS CO. Anything else:
// ERROR_INVALID_SECURITY_DESCR.
[[nodiscard]] Result<SecurityDescriptor> ConvertStringSecurityDescriptor(std::string_view sddl);

// ConvertSecurityDescriptorToStringSecurityDescriptor: the owner ("O:") and
// DACL ("D:", with P and AI) parts, rights as hexadecimal masks or FA/FR/FW/FX,
// well-known SIDs as their aliases. Never fails.
[[nodiscard]] std::string ConvertSecurityDescriptorToString(const SecurityDescriptor& descriptor);

// SetNamedSecurityInfo on a file or folder. kOwnerSecurityInformation sets
// the owner: it needs WRITE_OWNER or an elevated or SYSTEM caller (who may
// take ownership), and an owner other than the caller (or Administrators for
// an elevated administrator) needs an elevated or SYSTEM caller.
// kDaclSecurityInformation replaces the file's own entries by the explicit
// entries of `security` (inherited ones are ignored) and needs WRITE_DAC (the
// owner always has it); the DACL becomes protected when `security` is
// protected or kProtectedDaclSecurityInformation is given, unprotected with
// kUnprotectedDaclSecurityInformation, and keeps its protection otherwise.
// Files and folders below take the new inherited entries. Refused:
// ERROR_ACCESS_DENIED and nothing changes. Missing path:
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
[[nodiscard]] Status SetNamedSecurityInfo(std::string_view path, std::uint32_t what,
                                          const SecurityDescriptor& security);

// CreateDirectory with a security descriptor: creates one folder whose own
// descriptor is `security` (its owner, else the creator's default owner; its
// entries, protected as `security` says) from the start. The caller needs
// FILE_ADD_SUBDIRECTORY on the parent (ERROR_ACCESS_DENIED); the path exists
// (a link or junction included): ERROR_ALREADY_EXISTS; missing parent:
// ERROR_PATH_NOT_FOUND; an owner other than the caller's default needs an
// elevated or SYSTEM caller (ERROR_ACCESS_DENIED, and no folder is made).
[[nodiscard]] Status CreateDirectory(std::string_view path, const SecurityDescriptor& security);

// GetNamedSecurityInfo: the descriptor in effect for the path (its final
// target's, through links): owner, own entries then inherited ones. A file
// with no descriptor of its own or above it: has_dacl false. Missing path: as
// above. Reading needs no right here (READ_CONTROL is not checked).
[[nodiscard]] Result<SecurityDescriptor> GetNamedSecurityInfo(std::string_view path);

// AccessCheck of a descriptor: true when the token is granted every right of
// `desired` (generic rights mapped with the file mapping). Entries are taken
// in order, inherit-only ones skipped; an entry matches the token's user or
// an enabled group, a deny entry also a deny-only group; a deny entry refuses
// a right not granted before it. The owner always has READ_CONTROL and
// WRITE_DAC; an elevated or SYSTEM token may take ownership (WRITE_OWNER). No
// DACL: everything is granted.
[[nodiscard]] bool AccessCheck(const SecurityDescriptor& descriptor, const TokenInformation& token,
                               std::uint32_t desired);

// AccessCheck for the calling process on the descriptor in effect for a path.
// Fails as GetNamedSecurityInfo and GetTokenInformation.
[[nodiscard]] Result<bool> AccessCheck(std::string_view path, std::uint32_t desired);

// AccessCheck with a client's token rather than the calling process's, as a
// service checks what a caller may do with the token of the calling process
// (OpenProcessToken of it, then AccessCheck): `token` is what that token
// tells (process::GetProcessIdentity), with the groups GetTokenInformation
// gives a process of that account, elevation and session. Unknown account:
// ERROR_NONE_MAPPED; otherwise fails as AccessCheck.
[[nodiscard]] Result<bool> AccessCheckForToken(std::string_view path, std::uint32_t desired,
                                               const process::ProcessIdentity& token);

}  // namespace platform::security
