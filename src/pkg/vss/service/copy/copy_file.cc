// Streaming a file's content to a destination that is replaced only when
// the whole content has been written.
#include <atomic>
#include <random>
#include <string>

#include <fmt/format.h>

#include "pkg/path/files/links.h"
#include "pkg/vss/service/copy/path_links.h"
#include "pkg/vss/service/copy/quoted_path.h"
#include "pkg/vss/service/copy/snapshot_copy.h"
#include "platform/filecopy.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"

namespace vsscopy {

namespace fs = platform::fs;

namespace {

// A name for the temporary file beside `destination` that no one else picks.
std::string TemporaryBeside(std::string_view destination) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::size_t cut = destination.find_last_of("\\/");
  std::string_view folder = cut == std::string_view::npos ? std::string_view() : destination.substr(0, cut + 1);
  std::string_view name = cut == std::string_view::npos ? destination : destination.substr(cut + 1);
  return fmt::format("{}~{}.{:016x}{:x}.tmp", folder, name, random(), counter.fetch_add(1));
}

std::string_view BaseName(std::string_view path) { return path.substr(path.find_last_of('\\') + 1); }

// Success when the open temporary file is where its full path `temporary`
// says, reached through no link; ERROR_ACCESS_DENIED otherwise.
errors::Status CheckInPlace(const fs::File& file, const std::string& temporary) {
  if (auto in_place = files::CheckFinalPathWithin(file, temporary); !in_place) {
    if (in_place.error().Code() != platform::kErrorAccessDenied) {
      return errors::Fail(PathError(in_place.error(), "GetFinalPathNameByHandle", temporary));
    }
    return errors::Fail(errors::Error::WithCode(
        platform::kErrorAccessDenied,
        fmt::format("access denied: {} was created elsewhere, a link or junction was followed", QuotedPath(temporary))));
  }
  return CheckNoLinkOnPath(temporary);
}

// Gives the temporary file `temporary` the security record of the existing
// `destination` when it has one of its own, so that replacing the
// destination keeps its security as an overwrite does. A missing destination
// or one that only inherits is nothing to keep.
errors::Status KeepSecurity(const std::string& destination, const std::string& temporary) {
  namespace security = platform::security;
  auto record = security::GetNamedSecurityInfo(destination);
  if (!record) {
    if (platform::IsNotExist(record.error())) return {};
    return errors::Fail(PathError(record.error(), "GetNamedSecurityInfo", destination));
  }
  if (!record->HasOwnAccessList()) return {};
  auto set = security::SetNamedSecurityInfo(
      temporary, security::kOwnerSecurityInformation | security::kDaclSecurityInformation, *record);
  if (!set) return errors::Fail(PathError(set.error(), "SetNamedSecurityInfo", temporary));
  return {};
}

}  // namespace

errors::Result<std::int64_t> CopyFile(std::string_view source, std::string_view destination) {
  auto full = fs::GetFullPathName(destination);
  if (!full) return errors::Fail(PathError(full.error(), "GetFullPathName", destination));
  if (auto info = fs::Lstat(*full); info && info->IsReparsePoint()) {
    return errors::Fail(errors::Error::WithCode(
        platform::kErrorAccessDenied,
        fmt::format("copy to {} refused: the destination is a link or junction", QuotedPath(destination))));
  }
  ZARVO_RETURN_IF_ERROR(CheckNoLinkOnPath(*full));
  auto in = fs::OpenFile(source, fs::kRead);
  if (!in) return errors::Fail(PathError(in.error(), "open", source));

  const std::string temporary = TemporaryBeside(*full);
  auto out = fs::OpenFile(temporary, fs::kWrite | fs::kCreate | fs::kExclusive);
  if (!out) return errors::Fail(PathError(out.error(), "open", destination));

  // The handle that renames the file; opened once all is written.
  fs::File renaming;
  // Removes the temporary file where it really is, which is not its name
  // when a folder on the way was swapped for a link.
  auto discard = [&](errors::Error error) -> errors::Result<std::int64_t> {
    std::string where = temporary;
    for (fs::File* file : {&*out, &renaming}) {
      if (!file->IsOpen()) continue;
      if (auto final_path = fs::GetFinalPathNameByHandle(*file)) where = *final_path;
      (void)file->Close();
    }
    (void)fs::Remove(where);
    return errors::Fail(std::move(error));
  };
  if (auto in_place = CheckInPlace(*out, temporary); !in_place) return discard(in_place.error());
  if (auto kept = KeepSecurity(*full, temporary); !kept) return discard(kept.error());

  // The content as a stream, handle to handle: the system copies it
  // without passing it through a buffer here where it can.
  auto streamed = fs::CopyContent(*in, *out);
  if (streamed.error) {
    return discard(streamed.reading ? PathError(*streamed.error, "read", source)
                                    : PathError(*streamed.error, "write", destination));
  }
  const std::int64_t copied = streamed.copied;
  // Once more just before the rename, which renames the open file within the
  // folder it is in: a folder swapped after this check takes the finished
  // file along instead of leading it elsewhere.
  if (auto in_place = CheckInPlace(*out, temporary); !in_place) return discard(in_place.error());
  // The file that was written is flushed and closed before the rename, so
  // that nothing can fail once the destination is replaced; a handle that
  // writes nothing renames it.
  auto reopened = fs::OpenFile(temporary, fs::kRead);
  if (!reopened) return discard(PathError(reopened.error(), "open", destination));
  renaming = std::move(*reopened);
  if (auto in_place = CheckInPlace(renaming, temporary); !in_place) return discard(in_place.error());
  if (auto flushed = out->Sync(); !flushed) return discard(PathError(flushed.error(), "flush", destination));
  if (auto closed = out->Close(); !closed) return discard(PathError(closed.error(), "close", destination));
  if (auto renamed = fs::RenameByHandle(renaming, BaseName(*full)); !renamed) {
    return discard(PathError(renamed.error(), "rename", destination));
  }
  (void)renaming.Close();
  return copied;
}

}  // namespace vsscopy
