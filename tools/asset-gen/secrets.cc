/*
 * Makes all the files in memory and only then writes them one by one below the folder. A failing
 * generator therefore leaves the folder untouched, while a failing write leaves the files written
 * before it.
 */
#include "asset-gen/secrets.h"

#include <fstream>
#include <system_error>

namespace assetgen {
namespace {

errors::Status WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return errors::Failf("write {}: {}", path.string(), error.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the test below also catches late write errors, as well as a
  // failed open.
  out.close();
  if (!out) return errors::Failf("write {}: cannot write the file", path.string());
  return {};
}

}  // namespace

errors::Status WriteSecrets(const std::filesystem::path& dir) {
  ZARVO_ASSIGN_OR_RETURN(auto files, MakeKeys());
  ZARVO_ASSIGN_OR_RETURN(auto certificates, MakeCertificates());
  files.insert(files.end(), certificates.begin(), certificates.end());
  for (const auto& file : files) ZARVO_RETURN_IF_ERROR(WriteFile(dir / file.name, file.content));
  return {};
}

}  // namespace assetgen
