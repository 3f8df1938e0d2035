// Copying files and folder trees.
#include <array>
#include <cstddef>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/testhold/testhold.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;

class NothingSkipped final : public Filter {
 public:
  bool Skip(const relativepath::Path&) const override { return false; }
};

// Fails when a link stands at `target`, so that nothing is written through it.
errors::Status RefuseLink(const LPath& target) {
  auto info = fs::Lstat(target.ToFilesystemPath());
  if (info && files::IsLinkEntry(*info)) return errors::Failf("{} is a link", target);
  return {};
}

errors::Status CopyContent(fs::File& in, fs::File& out) {
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto n, in.Read(buffer));
    if (n == 0) return {};
    if (auto written = out.Write(std::span<const std::byte>(buffer.data(), n)); !written) return written;
  }
}

}  // namespace

const Filter& NullFilter() {
  static const NothingSkipped kFilter;
  return kFilter;
}

errors::Status CopyFile(const LPath& source, const LPath& destination) {
  auto in = files::Open(source);
  if (!in) return errors::Fail(in.error().Wrap("Open"));
  if (auto refused = RefuseLink(destination); !refused) return errors::Fail(refused.error().Wrap("Create"));
  auto out = files::Create(destination);
  if (!out) return errors::Fail(out.error().Wrap("Create"));
  if (auto copied = CopyContent(*in, *out); !copied) return errors::Fail(copied.error().Wrap("Copy"));
  if (auto synced = out->Sync(); !synced) return errors::Fail(synced.error().Wrap("Sync"));
  auto info = in->Stat();
  if (!info) return errors::Fail(info.error().Wrap("Stat"));
  if (auto chmod = files::Chmod(*out, files::Mode(*info)); !chmod) return errors::Fail(chmod.error().Wrap("Chmod"));
  if (auto closed = out->Close(); !closed) return errors::Fail(closed.error().Wrap("Close"));
  if (auto times = files::Chtimes(destination, info->modified, info->modified); !times) {
    return errors::Fail(times.error().Wrap("chtimes"));
  }
  return {};
}

errors::Status CopyDirectory(const LPath& source, const LPath& destination) {
  return CopyDirectoryWithFilter(source, destination, NullFilter());
}

errors::Status CopyDirectoryWithFilter(const LPath& source, const LPath& destination, const Filter& filter) {
  return files::Walk(source, [&](const LPath& path, const fs::FileInfo& info,
                                 const errors::Error* error) -> errors::Status {
    if (error != nullptr) return errors::Fail(*error);
    if (info.IsDir()) testhold::Reached(testhold::kListed, path.String());
    ZARVO_ASSIGN_OR_RETURN(auto relative, path.RelativeTo(source));
    if (filter.Skip(relative)) {
      logger::Printf("skipping copy of {}", path);
      return {};
    }
    if (files::IsLinkEntry(info)) {
      logger::Printf("skipping copy of link {}", path);
      return {};
    }
    const LPath target = destination.JoinRel(relative);
    if (info.IsDir()) {
      if (auto refused = RefuseLink(target); !refused) return refused;
      return files::MkdirAll(target);
    }
    return CopyFile(path, target);
  });
}

}  // namespace fsutil
