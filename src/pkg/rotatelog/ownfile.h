// The writer's own files in a folder other accounts can write: opened by name
// relative to the folder's handle, judged on the handle, created exclusively.
// Internal to the rotating writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/security.h"

namespace rotatelog::internal {

// Who the writer trusts in its folder, whose files it takes over, and the
// record its files get (Options::trusted_owners, taken_over_owner, and
// log_record or lock_record). Null: any owner, none, no record.
struct Trust {
  const std::vector<std::string>* owners = nullptr;
  const std::optional<platform::security::SecurityDescriptor>* record = nullptr;
  const std::string* taken_over = nullptr;
};

// Opens the plain file `name` of `folder` with `flags` (platform::fs::OpenFlag
// bits other than kCreate, kExclusive and kTruncate), never through a link,
// and only when its owner, read on the handle, is trusted; the file then gets
// the record by handle when its own differs (failure ignored). A file of the
// owner taken over is given to Administrators with the record, by handle
// (moved aside when that fails). A link at the
// name is removed as a link; a file of another owner, a folder or anything
// else is moved aside (sharedfolder::MoveAside); then the name is tried
// again. With `create`, a missing file is created exclusively with the
// record. A file held without sharing is judged on a handle for
// READ_CONTROL alone: one the writer takes (trusted, or of the owner taken
// over) fails with ERROR_SHARING_VIOLATION, for the caller to wait on;
// another account's is moved aside, and while its holder prevents that, it
// is refused with ERROR_ACCESS_DENIED. Fails with the error met: the open's
// (ERROR_FILE_NOT_FOUND when missing without `create`,
// ERROR_SHARING_VIOLATION as above, ERROR_ACCESS_DENIED), or that of the
// removal or move that was refused.
[[nodiscard]] errors::Result<platform::fs::File> OpenOwn(const platform::fs::Folder& folder, std::string_view name,
                                                         std::uint32_t flags, bool create, const Trust& trust);

// Creates the file `name` of `folder` exclusively for writing, with the
// record. What stands there already is taken away first: a link removed as
// a link, an own file (an earlier attempt's) deleted, anything else moved
// aside. Fails with the create's error or that of the removal or move.
[[nodiscard]] errors::Result<platform::fs::File> CreateOwn(const platform::fs::Folder& folder, std::string_view name,
                                                           const Trust& trust);

}  // namespace rotatelog::internal
