// The check of a build's shell-extension DLL before it is registered: Data is
// writable by every user, so the file registered machine-wide must be the
// one the build's manifest describes, reached through no link.
#include <fmt/format.h>

#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "tavrilon/core/sha256.h"
#include "update/windows/zarvoupdate/shellext/shellext.h"
#include "update/windows/zarvoupdate/verify/verify.h"

namespace shellext {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// True for the manifest entry of shellext\zarvoext.dll: its folder is the
// one component "shellext" (separators and "." components aside).
bool IsShellextDll(const FileRepr& f) {
  if (!files::SamePathText(f.file_name, "zarvoext.dll")) return false;
  std::vector<std::string_view> parts;
  std::string_view rest = f.path;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") parts.push_back(part);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return parts.size() == 1 && files::SamePathText(parts[0], "shellext");
}

errors::Status Check(const LPath& data, const LPath& dll, const tavrilon::core::Version& version) {
  ZARVO_ASSIGN_OR_RETURN(auto manifest, verify::LoadBuildReprIn(data, version.String()));
  const FileRepr* entry = nullptr;
  if (manifest.files) {
    for (const auto& f : *manifest.files) {
      if (IsShellextDll(f)) entry = &f;
    }
  }
  if (entry == nullptr) return errors::Failf("not in the manifest of {}", version.String());
  ZARVO_ASSIGN_OR_RETURN(auto real_data, files::RealFolder(data));
  ZARVO_RETURN_IF_ERROR(files::RefuseLinkedFolders(data, dll));
  ZARVO_ASSIGN_OR_RETURN(auto file, files::Open(dll));
  ZARVO_RETURN_IF_ERROR(files::CheckFinalPathWithin(file, real_data));
  ZARVO_ASSIGN_OR_RETURN(auto sum, tavrilon::core::Sha256Stream([&](std::span<std::byte> b) { return file.Read(b); }));
  if (sum.sha256 != entry->sha256) {
    return errors::Failf("SHA-256 {} is not {} of the manifest", sum.sha256, entry->sha256);
  }
  return {};
}

}  // namespace

errors::Status CheckShellextDll(const LPath& root, const tavrilon::core::Version& version) {
  const LPath dll = ShellextDllPathIn(root, version);
  if (auto checked = Check(root.Join("Data"), dll, version); !checked) {
    return errors::Fail(checked.error().Wrap(fmt::format("shell extension {} refused", dll)));
  }
  return {};
}

}  // namespace shellext
