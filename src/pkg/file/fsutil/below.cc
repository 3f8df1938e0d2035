// Folders reached below an open folder, one name at a time by handle.
#include <optional>
#include <string>
#include <vector>

#include "pkg/file/fsutil/foldertree.h"
#include "platform/win32_error.h"

namespace fsutil {

namespace fs = platform::fs;

namespace {

// Splits at both separators and drops empty names, so a\b//c/ gives a, b and c.
std::vector<std::string> Names(std::string_view relative) {
  std::vector<std::string> names;
  std::string name;
  for (const char c : relative) {
    if (c == '\\' || c == '/') {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

// Opens first and creates only when the name is missing and create is set; other failures to open
// are returned as they are.
errors::Result<fs::Folder> Step(const fs::Folder& at, const std::string& name, bool create) {
  auto opened = at.OpenFolder(name);
  if (opened || !create || opened.error().Code() != platform::kErrorFileNotFound) return opened;
  auto made = at.CreateFolder(name);
  if (made || made.error().Code() != platform::kErrorAlreadyExists) return made;
  return at.OpenFolder(name);  // made by another process meanwhile
}

}  // namespace

// Walks up until a folder opens, then makes the missing ones on the way back down. With only C:\a
// present, C:\a\b\c opens C:\a, makes b in it and then c in b. A failure other than a missing
// folder is returned without trying the parent.
errors::Result<fs::Folder> OpenOrMakeFolder(const localpath::LPath& path) {
  auto opened = fs::Folder::Open(path.String());
  const bool missing = !opened && (opened.error().Code() == platform::kErrorFileNotFound ||
                                   opened.error().Code() == platform::kErrorPathNotFound);
  if (!missing || path.IsRoot()) return opened;
  const auto parent = path.Dir();
  if (!parent) return opened;
  ZARVO_ASSIGN_OR_RETURN(auto above, OpenOrMakeFolder(*parent));
  return OpenFolderBelow(above, path.Base(), true);
}

errors::Result<fs::Folder> OpenFolderBelow(const fs::Folder& top, std::string_view relative, bool create) {
  const auto names = Names(relative);
  if (names.empty()) {
    return errors::Fail(errors::Error::WithCode(platform::kErrorInvalidName,
                                                "open " + top.Name() + ": no folder named below it"));
  }
  std::optional<fs::Folder> at;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto next = Step(at ? *at : top, names[i], create);
    if (!next) {
      // A missing folder before the last name becomes path not found, while a missing last one
      // stays file not found: for a\b, no a gives the first and no b the second.
      if (next.error().Code() == platform::kErrorFileNotFound && i + 1 < names.size()) {
        return errors::Fail(errors::Error::WithCode(platform::kErrorPathNotFound, next.error().Message()));
      }
      return next;
    }
    at = std::move(*next);
  }
  // Filled by now: names is not empty, and each round either returns or sets it.
  return std::move(*at);
}

}  // namespace fsutil
