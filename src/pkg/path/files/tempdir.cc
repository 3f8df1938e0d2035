// The temporary folder of the running account.
#include "pkg/path/files/files.h"
#include "platform/temppath.h"

namespace files {

LPath TempDir() {
  auto temp = platform::GetTempPath2();
  if (!temp) errors::Panicf("TempDir: {}", temp.error());
  std::string folder = std::move(*temp);
  // "C:\" keeps its separator; "C:\Temp\" loses it.
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return localpath::NewFromAbsolute(folder, {});
}

}  // namespace files
