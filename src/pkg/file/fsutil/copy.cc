// Copying files and folder trees.
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/testhold/testhold.h"
#include "platform/filecopy.h"
#include "platform/folder.h"
#include "platform/win32_error.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;

// Holds no state, so the single instance behind NullFilter can serve all callers at once.
class NothingSkipped final : public Filter {
 public:
  bool Skip(const relativepath::Path&) const override { return false; }
};

// Fails when a link stands at `target`, so that nothing is written through it.
errors::Status RefuseLink(const LPath& target) {
  // Lstat describes the entry itself and not what a link points to. When it fails, as for a target
  // that does not exist yet, the target counts as not being a link, and the create that follows
  // reports its own error.
  auto info = fs::Lstat(target.ToFilesystemPath());
  if (info && files::IsLinkEntry(*info)) return errors::Failf("{} is a link", target);
  return {};
}

// Streams `in` to `out` through one fixed 64 KiB buffer, so memory use does not grow with the
// file. With full reads, a 150 KiB source takes rounds of 64, 64 and 22 KiB, and a read of 0 bytes
// then ends the loop. The first failing read or write is returned at once.
errors::Status CopyBytes(fs::File& in, fs::File& out) {
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto n, in.Read(buffer));
    if (n == 0) return {};
    // Only the n bytes just read are written; the rest of the buffer may still hold bytes of an
    // earlier round.
    if (auto written = out.Write(std::span<const std::byte>(buffer.data(), n)); !written) return written;
  }
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A drive's root already ends in a backslash: "C:\" and "a" give "C:\a", while "C:\s" and "a"
  // give "C:\s\a".
  if (!path.ends_with('\\')) path.push_back('\\');
  path += name;
  return path;
}

// Tells an open refused because of a link from other failures. Subfolder and File skip such an
// entry instead of failing, which covers one that became a link after it was listed.
bool IsLink(const errors::Error& error) { return error.Code() == fs::kErrorReparsePointEncountered; }

// One tree copy by handle: the source's folders opened relative to the one
// above without following a link, the destination's entries created
// exclusively in the destination folder opened or made above.
class TreeCopy {
 public:
  explicit TreeCopy(const Filter& filter) : filter_(filter) {}

  // Copies the entries of `from` (the source folder at `from_path`, `below`
  // relative to the copied folder) into `to` (the destination folder at
  // `to_path`); `to` is null below a folder the filter skipped, whose entries
  // are still offered to it.
  errors::Status Folder(const fs::Folder& from, const std::string& from_path, const relativepath::Path& below,
                        const fs::Folder* to, const std::string& to_path) {
    // The loop works from this one listing, so an entry may have changed by the time it is opened.
    // The opens by handle in Subfolder and File decide what it is then.
    ZARVO_ASSIGN_OR_RETURN(auto entries, from.List());
    testhold::Reached(testhold::kListed, from_path);
    for (const fs::FileInfo& entry : entries) {
      const std::string path = Join(from_path, entry.name);
      const std::string target = Join(to_path, entry.name);
      const relativepath::Path relative = below.Join(entry.name);
      // The filter is asked before the link test, so links are offered to it too, and a filtered
      // link logs one line instead of two.
      const bool skipped = filter_.Skip(relative);
      if (skipped) logger::Printf("skipping copy of {}", path);
      // Tested before IsDir(), because a junction can carry the directory attribute as well.
      if (entry.IsReparsePoint()) {
        if (!skipped) logger::Printf("skipping copy of link {}", path);
        continue;
      }
      if (entry.IsDir()) {
        // The first failure ends the whole copy, and what was copied until then stays in the
        // destination.
        ZARVO_RETURN_IF_ERROR(Subfolder(from, entry.name, path, relative, skipped ? nullptr : to, target));
      } else if (!skipped) {
        ZARVO_RETURN_IF_ERROR(File(from, entry.name, path, to, target));
      }
    }
    return {};
  }

 private:
  errors::Status Subfolder(const fs::Folder& from, const std::string& name, const std::string& path,
                           const relativepath::Path& relative, const fs::Folder* to, const std::string& target) {
    // The source is opened before the destination folder is made, so an entry that turns out to be
    // a link leaves no empty folder behind. `path` serves only the log and the test hook; the
    // lookup goes by `name` within `from`.
    auto sub = from.OpenFolder(name);
    if (!sub && IsLink(sub.error())) {
      logger::Printf("skipping copy of link {}", path);
      return {};
    }
    if (!sub) return errors::Fail(sub.error());
    std::optional<fs::Folder> made;
    if (to != nullptr) {
      // A subfolder already present in the destination is an error, so only the top destination
      // folder may exist beforehand.
      auto created = to->CreateFolder(name);
      if (!created) return errors::Fail(created.error());
      made = std::move(*created);
    }
    // `made` owns the handle the recursion creates entries in and must live until it returns. A
    // null `to` is passed on down, so no folder is made below a skipped one even if the filter
    // accepts it.
    return Folder(*sub, path, relative, made ? &*made : nullptr, target);
  }

  errors::Status File(const fs::Folder& from, const std::string& name, const std::string& path,
                      const fs::Folder* to, const std::string& target) {
    auto in = from.OpenFile(name, fs::kRead);
    if (!in && IsLink(in.error())) {
      logger::Printf("skipping copy of link {}", path);
      return {};
    }
    if (!in) return errors::Fail(in.error().Wrap("Open"));
    // Reached when the filter skipped a folder above but accepted this file, as with "/sub"
    // skipped and "/sub/b.txt" not.
    if (to == nullptr) {
      return errors::Fail(errors::Error::WithCode(platform::kErrorPathNotFound,
                                                  fmt::format("{}: its folder was not copied", target))
                              .Wrap("Create"));
    }
    auto out = to->OpenFile(name, fs::kWrite | fs::kCreate | fs::kExclusive);
    if (!out) return errors::Fail(out.error().Wrap("Create"));
    const fs::CopyOutcome copied = fs::CopyContent(*in, *out);
    if (copied.error) return errors::Fail(copied.error->Wrap("Copy"));
    if (auto synced = out->Sync(); !synced) return errors::Fail(synced.error().Wrap("Sync"));
    auto info = in->Stat();
    if (!info) return errors::Fail(info.error().Wrap("Stat"));
    if (auto chmod = files::Chmod(*out, files::Mode(*info)); !chmod) return errors::Fail(chmod.error().Wrap("Chmod"));
    // Closed by hand so that a failing close is reported, and before the times are set by path.
    if (auto closed = out->Close(); !closed) return errors::Fail(closed.error().Wrap("Close"));
    // Times have no call by handle: they are set on the file just made, in a
    // folder this copy made.
    if (auto times = fs::Chtimes(target, info->modified, info->modified); !times) {
      return errors::Fail(times.error().Wrap("chtimes"));
    }
    return {};
  }

  // Held by reference, so the filter must outlive the TreeCopy; CopyFolder's lives for one call
  // only.
  const Filter& filter_;
};

}  // namespace

const Filter& NullFilter() {
  // Initialized once, on first use, even with concurrent callers; the reference stays valid until
  // the program exits.
  static const NothingSkipped kFilter;
  return kFilter;
}

// Copies one file by path, replacing the content of an existing destination. Each error is
// prefixed with the step that failed, and a failure after Create leaves the destination as far as
// it got.
errors::Status CopyFile(const LPath& source, const LPath& destination) {
  auto in = files::Open(source);
  if (!in) return errors::Fail(in.error().Wrap("Open"));
  // Has to come before Create, and is reported as part of that step: "Create: C:\dst.txt is a
  // link".
  if (auto refused = RefuseLink(destination); !refused) return errors::Fail(refused.error().Wrap("Create"));
  auto out = files::Create(destination);
  if (!out) return errors::Fail(out.error().Wrap("Create"));
  if (auto copied = CopyBytes(*in, *out); !copied) return errors::Fail(copied.error().Wrap("Copy"));
  if (auto synced = out->Sync(); !synced) return errors::Fail(synced.error().Wrap("Sync"));
  auto info = in->Stat();
  if (!info) return errors::Fail(info.error().Wrap("Stat"));
  if (auto chmod = files::Chmod(*out, files::Mode(*info)); !chmod) return errors::Fail(chmod.error().Wrap("Chmod"));
  if (auto closed = out->Close(); !closed) return errors::Fail(closed.error().Wrap("Close"));
  // Set last, since the earlier writes change the modification time. The source's modification
  // time is used for the access time as well.
  if (auto times = files::Chtimes(destination, info->modified, info->modified); !times) {
    return errors::Fail(times.error().Wrap("chtimes"));
  }
  return {};
}

// Relative paths start at the root here, so the filter sees "/sub/b.txt" wherever the source
// folder lies.
errors::Status CopyFolder(const fs::Folder& source, const fs::Folder& destination, const Filter& filter) {
  TreeCopy copy(filter);
  return copy.Folder(source, source.Name(), relativepath::Root(), &destination, destination.Name());
}

errors::Status CopyDirectory(const LPath& source, const LPath& destination) {
  return CopyDirectoryWithFilter(source, destination, NullFilter());
}

errors::Status CopyDirectoryWithFilter(const LPath& source, const LPath& destination, const Filter& filter) {
  // Opened first, so that a missing source fails before any destination folder is made.
  ZARVO_ASSIGN_OR_RETURN(auto from, fs::Folder::Open(source.String()));
  ZARVO_RETURN_IF_ERROR(files::MkdirAll(destination));
  ZARVO_ASSIGN_OR_RETURN(auto to, fs::Folder::Open(destination.String()));
  return CopyFolder(from, to, filter);
}

}  // namespace fsutil
