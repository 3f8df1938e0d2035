// FileRepr: one file of a build (content hash, size, folder and name); File:
// a file's content held in memory with its description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrilon::core {

struct FileRepr {
  std::string sha256;    // 64 lower-case hex digits of the content's SHA-256
  std::int64_t size = 0;  // content length in bytes
  // The file's folder relative to the build root: "" in the root, "\x" in its
  // sub-folder x, "\a\b" two levels down.
  std::string path;
  std::string file_name;  // the name without folder

  // True when Sha256, Size, Path and FileName are all equal, texts compared
  // byte for byte. Never fails.
  [[nodiscard]] bool Equal(const FileRepr& other) const { return *this == other; }
  // The record's indented JSON. Never fails.
  [[nodiscard]] std::string String() const;
  // The same indented JSON, as bytes. Never fails.
  [[nodiscard]] std::string Data() const { return String(); }

  bool operator==(const FileRepr&) const = default;
};

// A list of files that remembers whether it was ever filled: an absent list
// (nullopt) is written as null, an empty one as [].
using FileList = std::optional<std::vector<FileRepr>>;

struct File {
  std::string data;  // the content (bytes)
  core::FileRepr file_repr;
};

}  // namespace tavrilon::core
