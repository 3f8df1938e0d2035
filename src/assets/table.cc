// The table of assets, their loaders and the tree built from them.
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <utility>

#include "assets/assets.h"
#include "embedded/assets/gz.h"

namespace assets {
namespace {

using namespace std::chrono;

// One row of the table. The name serves as the key of the embedded data, as the path in the tree
// and as the name in the file information.
struct Entry {
  std::string_view name;
  std::uint32_t mode;
  sys_seconds mod_time;
};

// Counted in UTC, so the build machine's time zone has no influence.
constexpr sys_seconds kModTime = sys_days(2023y / 10 / 14) + 12h + 14min + 8s;
constexpr sys_seconds kPageModTime = sys_days(2023y / 11 / 1) + 13h + 4min + 28s;

// A row's position ties it to its loader, and the array's size follows from the rows. A new row
// therefore gets a loader and a tree node without further changes, but its data must be embedded
// under the same name.
constexpr std::array kTable = {
    Entry{"data/alwaysignore_darwin", 0644, kModTime},
    Entry{"data/alwaysignore_freebsd", 0644, kModTime},
    Entry{"data/alwaysignore_linux", 0644, kModTime},
    Entry{"data/alwaysignore_windows", 0644, kModTime},
    Entry{"data/ckey", 0644, kModTime},
    Entry{"data/ignore", 0644, kModTime},
    Entry{"data/key", 0644, kModTime},
    Entry{"data/key.pub", 0644, kModTime},
    Entry{"data/loggedin.html", 0644, kPageModTime},
    Entry{"data/loginerror.html", 0644, kModTime},
    Entry{"data/osx_screenshot_names", 0644, kModTime},
    Entry{"data/osx_screenshot_names_mojave", 0644, kModTime},
    Entry{"data/pk.wat", 0755, kModTime},
    Entry{"data/sec/certificates_expires", 0755, kModTime},
    Entry{"data/sec/zarvocloud.crl", 0644, kModTime},
    Entry{"data/sec/zarvocloud.crt", 0644, kModTime},
    Entry{"data/sec/zarvocloud.key", 0644, kModTime},
    Entry{"data/sec/zarvod.crt", 0644, kModTime},
    Entry{"data/sec/zarvod.csr", 0644, kModTime},
    Entry{"data/sec/zarvod.key", 0644, kModTime},
};

std::array<std::uint8_t, 32> Sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    errors::Panicf("SHA-256 of an asset failed");
  }
  return digest;
}

// The loader of the table's entry I.
template <std::size_t I>
errors::Result<asset> Load() {
  // A row without embedded data panics, while data that does not decompress is returned as an
  // error to the caller.
  constexpr Entry entry = kTable[I];
  const auto stored = gz::Find(entry.name);
  if (!stored) errors::Panicf("asset {} was not embedded", entry.name);
  ZARVO_ASSIGN_OR_RETURN(auto bytes, bindataRead(*stored, entry.name));
  // Size and digest are both taken from the decompressed bytes, and must be taken before the bytes
  // are moved into the asset.
  bindataFileInfo info{std::string(entry.name), static_cast<std::int64_t>(bytes.size()), entry.mode, entry.mod_time};
  auto digest = Sha256(bytes);
  return asset{std::move(bytes), std::move(info), digest};
}

template <std::size_t... I>
constexpr std::array<Loader, kTable.size()> Loaders(std::index_sequence<I...>) {
  // Expands to one function address per row, so element 3 is the loader of row 3.
  return {&Load<I>...};
}

// For "data/sec/zarvod.crt" the inner loop steps into "data", then "sec", and the remaining
// "zarvod.crt" receives the loader. Directory nodes are created on first use and shared by later
// rows; they get no loader.
bintree BuildTree() {
  constexpr auto loaders = Loaders(std::make_index_sequence<kTable.size()>());
  bintree root;
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    bintree* node = &root;
    std::string_view rest = kTable[i].name;
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      node = &node->Children[std::string(rest.substr(0, slash))];
      rest.remove_prefix(slash + 1);
    }
    node->Children[std::string(rest)].Func = loaders[i];
  }
  return root;
}

}  // namespace

// Filled during static initialisation, so initialisers in other translation units must not depend
// on it. Nothing is decompressed until a loader is called.
const bintree kBintree = BuildTree();

}  // namespace assets
