// asset-gen: makes the embedded assets that cannot be stored in the source
// tree, and compresses assets for embedding. Run by the build.
//
//   asset-gen secrets DIR     writes fresh keys, key texts and certificates
//                             below DIR (DIR/data/key, DIR/data/sec/..., ...)
//   asset-gen gzip IN OUT     writes IN gzip-compressed to OUT
//
// Exit code 0 on success, 1 on failure, 2 on wrong arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "asset-gen/gzip.h"
#include "asset-gen/secrets.h"

namespace {

errors::Status CompressFile(const std::string& in_path, const std::string& out_path) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) return errors::Failf("read {}: cannot open the file", in_path);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return errors::Failf("read {}: cannot read the file", in_path);
  ZARVO_ASSIGN_OR_RETURN(auto compressed, assetgen::Gzip(data));
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
  out.close();
  if (!out) return errors::Failf("write {}: cannot write the file", out_path);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  errors::Status status;
  if (command == "secrets" && argc == 3) {
    status = assetgen::WriteSecrets(argv[2]);
  } else if (command == "gzip" && argc == 4) {
    status = CompressFile(argv[2], argv[3]);
  } else {
    fmt::print(stderr, "usage: asset-gen secrets DIR\n       asset-gen gzip IN OUT\n");
    return 2;
  }
  if (!status) {
    fmt::print(stderr, "asset-gen: {}\n", status.error().Message());
    return 1;
  }
  return 0;
}
