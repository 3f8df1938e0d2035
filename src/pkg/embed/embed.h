// Files embedded in the executable: the run-time side of zarvo_embed
// (cmake/embed.cmake). A library that embeds files includes its generated
// header "embedded/<namespace path>.h", whose Find and Files are built on these.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace embed {

// One embedded file: its path relative to the embedding folder with '/'
// separators, and its bytes (which live as long as the program).
struct File {
  std::string_view name;
  std::string_view data;
};

// The data of the file named exactly `name` in `files`, which must be sorted
// by name; nullopt when there is none. Never fails otherwise.
[[nodiscard]] std::optional<std::string_view> Find(std::span<const File> files, std::string_view name);

// The names of the files directly in folder `dir` of `files` (sorted by name),
// without the folder: Names(files, "config/data") lists "kestrune.json" but not
// "logo/kestrune.svg". An empty `dir` lists the top level; a trailing '/' is
// ignored. A folder with no files gives the empty list.
[[nodiscard]] std::vector<std::string_view> Names(std::span<const File> files, std::string_view dir);

}  // namespace embed
