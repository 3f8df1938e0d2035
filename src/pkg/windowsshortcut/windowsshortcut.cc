// Capturing shortcut files from folders and writing them back without
// following links that users may have planted.
#include "pkg/windowsshortcut/windowsshortcut.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/path/files/tempfile.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/shelllink.h"
#include "platform/win32_error.h"

namespace windowsshortcut {
namespace {

namespace fs = platform::fs;
using localpath::LPath;

// The drive or share root `path` lies on.
LPath RootOf(const LPath& path) {
  LPath root = path;
  for (auto parent = path.Dir(); parent; parent = parent->Dir()) root = *parent;
  return root;
}

errors::Error Refused(std::string message) {
  return errors::Error::WithCode(platform::kErrorAccessDenied, std::move(message));
}

// Success when neither `path` nor a folder above it is a junction or symbolic link.
errors::Status RefuseLinks(const LPath& path) {
  ZARVO_RETURN_IF_ERROR(files::RefuseLinkedFolders(RootOf(path), path));
  auto info = fs::Lstat(path.ToFilesystemPath());
  if (info && files::IsLinkEntry(*info)) return errors::Fail(Refused(fmt::format("{} is a link: refused", path)));
  return {};
}

// The rest of an open file, when it is no larger than a shortcut can be.
errors::Result<std::string> ReadBounded(fs::File& file) {
  std::string bytes;
  std::array<std::byte, 16384> buffer{};
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(std::size_t got, file.Read(buffer));
    if (got == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
    if (bytes.size() > platform::shelllink::kMaxShortcutSize) {
      return errors::Failf("larger than {} bytes", platform::shelllink::kMaxShortcutSize);
    }
  }
}

// `data` put in place as `path` within its parent `folder`, opened through
// no link: written to a new temporary file there, flushed and renamed over
// `path`, all relative to the folder's handle.
errors::Status ReplaceWithin(const fs::Folder& folder, const LPath& path, std::string_view data,
                             std::uint32_t perm) {
  testhold::Reached(testhold::kWriting, path.String());
  ZARVO_ASSIGN_OR_RETURN(auto temp, files::CreateTempIn(folder, path.Base(), "tmp"));
  errors::Status written = temp.file.Write(data);
  if (written) written = files::Chmod(temp.file, perm);
  if (written) written = temp.file.Sync();
  if (auto closed = temp.file.Close(); written) written = closed;
  if (written) written = folder.Rename(temp.name, folder, path.Base(), true);
  if (!written) (void)folder.Remove(temp.name);
  return written;
}

// The folder, open, reached through no link: a link on the way is refused
// when the path is looked at (with RefuseLinks' messages) and again when it is
// opened.
errors::Result<fs::Folder> OpenShortcutFolder(const LPath& folder) {
  ZARVO_RETURN_IF_ERROR(RefuseLinks(folder));
  return fs::Folder::Open(folder.String());
}

constexpr std::string_view kLinkOrFolder = "is a link or a folder: refused";

}  // namespace

std::string DesktopShortcut::String() const {
  nlohmann::ordered_json j;
  j["FilePath"] = file_path.Raw();
  j["TargetPath"] = target_path.Raw();
  j["Data(len)"] = data.size();
  j["Mode"] = mode;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

errors::Status DesktopShortcut::WriteTo(const LPath& path) const {
  ZARVO_RETURN_IF_ERROR(RefuseLinks(path));
  const LPath folder = path.Dir().value_or(path);
  auto opened = fsutil::OpenOrMakeFolder(folder);
  if (!opened) {
    logger::Printf("shortcut: could not create parent directory for shortcut {}", opened.error());
    return errors::Fail(opened.error());
  }
  const std::uint32_t perm = (mode & files::kModePerm) != 0 ? (mode & files::kModePerm) : 0666;
  return ReplaceWithin(*opened, path, data, perm);
}

errors::Result<std::vector<DesktopShortcut>> ShortCutsFromFolderMatching(const LPath& folder,
                                                                        const TargetPredicate& predicate) {
  auto wrap = [](const errors::Error& error) { return errors::Fail(error.Wrap("ShortCutsFromFolderMatching")); };
  auto opened = OpenShortcutFolder(folder);
  if (!opened) return wrap(opened.error());
  auto entries = opened->List();
  if (!entries) return wrap(entries.error());
  testhold::Reached(testhold::kListed, folder.String());

  std::vector<DesktopShortcut> found;
  for (const fs::FileInfo& entry : *entries) {
    if (entry.name.size() < 4 || !entry.name.ends_with(".lnk")) continue;
    const LPath path = folder.Join(entry.name);
    if (files::IsLinkEntry(entry) || entry.IsDir()) {
      logger::Printf("shortcut: unable to load {} {}", entry.name, kLinkOrFolder);
      continue;
    }
    // What is read is what the open found, whatever the listing said: a
    // link put there since is not opened.
    auto file = opened->OpenFile(entry.name, fs::kRead);
    if (!file && file.error().Code() == fs::kErrorReparsePointEncountered) {
      logger::Printf("shortcut: unable to load {} {}", entry.name, kLinkOrFolder);
      continue;
    }
    if (!file) {
      logger::Printf("shortcut: unable to load target for {} => {}", path, file.error());
      continue;
    }
    auto info = file->Stat();
    auto bytes = info ? ReadBounded(*file) : errors::Result<std::string>(errors::Fail(info.error()));
    if (!bytes) {
      logger::Printf("shortcut: unable to load target for {} => {}", path, bytes.error());
      continue;
    }
    auto link = platform::shelllink::LoadFromBytes(*bytes);
    if (!link) {
      logger::Printf("shortcut: unable to load {} {}", entry.name, link.error());
      continue;
    }
    if (link->target.empty()) continue;
    auto target = localpath::NewFromPublicString(link->target);
    if (!target || !predicate(*target)) continue;
    found.push_back(DesktopShortcut{path, *target, std::move(*bytes), files::Mode(*info)});
  }
  return found;
}

std::vector<DesktopShortcut> ShortCutsFromFoldersMatching(const std::vector<LPath>& folders,
                                                          const TargetPredicate& predicate) {
  std::vector<DesktopShortcut> all;
  for (const LPath& folder : folders) {
    auto found = ShortCutsFromFolderMatching(folder, predicate);
    if (!found) {
      logger::Print(found.error().Message());
      continue;
    }
    for (auto& shortcut : *found) all.push_back(std::move(shortcut));
  }
  return all;
}

errors::Status RemoveShortcut(const LPath& path) {
  ZARVO_RETURN_IF_ERROR(RefuseLinks(path));
  ZARVO_ASSIGN_OR_RETURN(auto folder, fs::Folder::Open(path.Dir().value_or(path).String()));
  // Only a plain file is deleted, as its open shows it (a link:
  // ERROR_REPARSE_POINT_ENCOUNTERED; a folder: ERROR_ACCESS_DENIED); the
  // delete names the entry in the folder opened above, wherever the path
  // leads by now.
  const std::string name = path.Base();
  ZARVO_ASSIGN_OR_RETURN(auto file, folder.OpenFile(name, fs::kRead));
  (void)file.Close();
  testhold::Reached(testhold::kRemoving, path.String());
  return folder.Remove(name);
}

}  // namespace windowsshortcut
