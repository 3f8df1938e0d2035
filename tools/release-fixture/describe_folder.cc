/*
 * Walks a folder tree without recursion and turns it into one BuildRepr. List gives a folder's
 * entries in a fixed order; files go through the reader at once, while sub-folders wait on a
 * stack. The visiting order matters, because the final hash covers the file list.
 */
#include "release-fixture/describe_folder.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tavrilon/core/sha256.h"

namespace releasefixture {

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

struct Folder {
  stdfs::path host;
  std::string relative;  // "" for the root, else "\a\b"
};

struct Entry {
  std::string name;
  bool folder = false;
};

errors::Result<std::vector<Entry>> List(const stdfs::path& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so the second test keeps a link to a folder from being walked.
    const bool plain_folder = it->is_directory(type_ec) && !it->is_symlink(type_ec);
    entries.push_back({it->path().filename().string(), plain_folder});
  }
  if (ec) return errors::Failf("list {}: {}", folder.string(), ec.message());
  // The iterator's order is unspecified; byte order puts "B2.dll" before "a.exe" and "b.dll".
  std::ranges::sort(entries, std::less<>(), &Entry::name);
  return entries;
}

}  // namespace

errors::Result<core::BuildRepr> DescribeFolder(const stdfs::path& folder, const core::Version& version,
                                               std::string_view whitelabel, const FileReader& read) {
  core::BuildRepr build;
  build.version = version;
  build.whitelabel = std::string(whitelabel);

  std::vector<Folder> stack{{folder, ""}};
  while (!stack.empty()) {
    Folder current = std::move(stack.back());
    stack.pop_back();
    ZARVO_ASSIGN_OR_RETURN(auto entries, List(current.host));
    for (const Entry& entry : entries) {
      if (entry.folder) {
        // The last folder pushed is taken first: of w and x, x and everything below it come before
        // w.
        stack.push_back({current.host / entry.name, current.relative + "\\" + entry.name});
        continue;
      }
      ZARVO_ASSIGN_OR_RETURN(auto file, read(current.host / entry.name));
      file.path = current.relative;
      build.Add(file);
    }
  }
  build.sha256 = core::Sha256Sum(build.Value());
  return build;
}

}  // namespace releasefixture
