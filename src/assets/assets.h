// The desktop client's table of files compiled into the program: ignore
// lists, the pages shown in the browser after a login, tables of macOS
// screenshot names, and certificates and keys. Each asset is stored gzip
// compressed and decompressed only when its loader is called. The tree of
// assets is built at start-up, during this module's static initialisation: do
// not read kBintree from another file's static initialisation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace assets {

// An instant as the local time zone presents it.
struct LocalTime {
  std::chrono::sys_seconds instant;
  std::chrono::seconds utc_offset;  // of the local zone at that instant, east of UTC
  std::string zone;                 // the zone's abbreviation then, e.g. "CEST"
};

// The file information of an asset.
class bindataFileInfo {
 public:
  std::string name;                   // the asset's path, e.g. "data/ignore"
  std::int64_t size = 0;              // length of the content in bytes
  std::uint32_t mode = 0;             // permission bits, e.g. 0644
  std::chrono::sys_seconds modTime;  // the modification time

  [[nodiscard]] const std::string& Name() const { return name; }
  [[nodiscard]] std::int64_t Size() const { return size; }
  [[nodiscard]] std::uint32_t Mode() const { return mode; }
  // modTime in the process's local time zone (as the C library resolves it).
  [[nodiscard]] LocalTime ModTime() const;
  // An asset is never a folder.
  [[nodiscard]] bool IsDir() const { return false; }
  // An asset carries no system data.
  [[nodiscard]] const void* Sys() const { return nullptr; }
};

// What a loader returns.
struct asset {
  std::string bytes;                     // the decompressed content
  bindataFileInfo info;
  std::array<std::uint8_t, 32> digest;  // SHA-256 of bytes
};

// A loader: decompresses its asset anew on every call; fails with
// "read %q: %w" (the asset's path, the cause) when the stored data is broken.
using Loader = errors::Result<asset> (*)();

// One node of the tree: the loader of the asset at this node (none for a
// folder) and the children by path element.
struct bintree {
  Loader Func = nullptr;
  std::map<std::string, bintree, std::less<>> Children;
};

// The root of the tree: "data" below it, then every asset by its path
// ("data" -> "sec" -> "zarvod.crt"). Built once at start-up; never changes.
extern const bintree kBintree;

// The whole content of the gzip data `data` (one or more members). Fails with
// "read %q: %w", `name` quoted, when the header cannot be read ("EOF" for no
// data at all), the data is corrupt or ends early ("unexpected EOF").
[[nodiscard]] errors::Result<std::string> bindataRead(std::string_view data, std::string_view name);

}  // namespace assets
