// Where the descriptors of files live on the simulated machine and how the
// file operations of the layer check them. Simulation backend only.
//
// A file's own part of its descriptor (owner, protection, explicit entries)
// is kept as SDDL text in a host extended attribute of the host file, so it
// moves with a rename and goes with a delete. A file without one has the
// owner of its folder and what its folder passes on. The descriptor in effect
// is computed from the volume's root down: each level's own entries, then
// what the level above passes on (OI/CI/NP/IO, CREATOR OWNER as the owner).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/security.h"

namespace platform::sim {

// The own part stored on a host entry (links not followed); nullopt when it
// has none or it cannot be read.
[[nodiscard]] std::optional<security::SecurityDescriptor> ReadOwnDescriptor(const std::filesystem::path& host);

// Stores `own` (owner, protection, the entries without kInheritedAce) as the
// host entry's own part. A host failure: its Win32 code, "<host>" not named.
[[nodiscard]] errors::Status WriteOwnDescriptor(const std::filesystem::path& host,
                                                const security::SecurityDescriptor& own);

// The same through an open descriptor of the entry (a file or a folder).
[[nodiscard]] std::optional<security::SecurityDescriptor> ReadOwnDescriptor(int fd);
[[nodiscard]] errors::Status WriteOwnDescriptor(int fd, const security::SecurityDescriptor& own);

// The descriptor in effect for the host entry `host` below the machine root
// `root`, its links and junctions followed to the final target (`follow`) or
// the entry itself taken (a link's own: what its folder passes on). An entry
// outside every drive, share and snapshot has none (has_dacl false).
[[nodiscard]] security::SecurityDescriptor EffectiveDescriptor(const std::filesystem::path& root,
                                                               const std::filesystem::path& host, bool follow);

// What a folder's entries `from` pass on to a file or folder (`folder`) below
// it whose owner is `owner` (OI/CI/NP/IO, CREATOR OWNER as the owner),
// appended to `into` marked as inherited. Never fails.
void Inherit(const std::vector<security::Ace>& from, bool folder, const std::string& owner,
             std::vector<security::Ace>& into);

// The calling process's token, kept while its identity stays the same.
[[nodiscard]] errors::Result<security::TokenInformation> CurrentToken();

// The owner of what the token creates: Administrators for an elevated
// administrator, else the token's user (SYSTEM for SYSTEM).
[[nodiscard]] std::string DefaultOwner(const security::TokenInformation& token);

// Whether `token` may make `owner` the owner of something: itself or a group
// it may own with (Administrators, when enabled); anyone else needs the
// restore privilege of an elevated or SYSTEM token.
[[nodiscard]] bool MayAssignOwner(const security::TokenInformation& token, const std::string& owner);

// The checks of the file operations. Each fails with ERROR_ACCESS_DENIED as
// "<op> <path>: Access is denied." (path as the caller gave it), or with the
// caller's identity error.
//
// `desired` on the entry at `host`, links followed.
[[nodiscard]] errors::Status CheckAccess(std::string_view op, std::string_view path, const std::filesystem::path& root,
                                         const std::filesystem::path& host, std::uint32_t desired);
// Adding the new entry `host` (a file, or a folder when `folder`) to its
// folder: FILE_ADD_FILE or FILE_ADD_SUBDIRECTORY on the folder. A missing
// folder passes: the operation itself fails then.
[[nodiscard]] errors::Status CheckCreate(std::string_view op, std::string_view path, const std::filesystem::path& root,
                                         const std::filesystem::path& host, bool folder);
// Deleting (or moving away) the entry `host` itself: DELETE on it or
// FILE_DELETE_CHILD on its folder.
[[nodiscard]] errors::Status CheckDelete(std::string_view op, std::string_view path, const std::filesystem::path& root,
                                         const std::filesystem::path& host);
// After the layer made `host`: records the creator as its owner when its
// folder's owner is another. Never fails: an owner that cannot be stored
// stays the folder's.
void RecordCreator(const std::filesystem::path& root, const std::filesystem::path& host);
// An entry keeps its owner when it moves: OwnerOf before the rename,
// KeepOwner after it with the new host path (stores the owner on the entry
// when it would otherwise read as its new folder's). Never fails.
[[nodiscard]] std::string OwnerOf(const std::filesystem::path& root, const std::filesystem::path& host);
void KeepOwner(const std::filesystem::path& root, const std::filesystem::path& host, const std::string& owner);

}  // namespace platform::sim
