#include "update/windows/zarvoupdate/updateplan/final_path.h"

#include <fmt/format.h>

#include "pkg/path/files/files.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/updateplan/plan_key.h"

namespace zarvoupdate {

errors::Result<std::string> ExpectedFinalPath(const localpath::LPath& folder) {
  auto parent = files::Open(folder.MustDir());
  if (!parent) return errors::Fail(parent.error());
  auto final_path = platform::fs::GetFinalPathNameByHandle(*parent);
  if (!final_path) return errors::Fail(final_path.error());
  std::string out = std::move(*final_path);
  if (!out.ends_with('\\')) out.push_back('\\');
  return out + folder.Base();
}

bool LiesBelow(std::string_view path, std::string_view root) {
  std::string prefix = FoldCase(root);
  if (!prefix.ends_with('\\')) prefix.push_back('\\');
  const std::string folded = FoldCase(path);
  return folded.size() > prefix.size() && folded.starts_with(prefix);
}

errors::Status CheckFinalPathBelow(const platform::fs::File& file, std::string_view root) {
  auto final_path = platform::fs::GetFinalPathNameByHandle(file);
  if (!final_path) return errors::Fail(final_path.error());
  if (LiesBelow(*final_path, root)) return {};
  return errors::Fail(errors::Error::WithCode(
      platform::kErrorAccessDenied, fmt::format("{} lies at {}, not below {}: a link or junction was followed",
                                                file.Name(), *final_path, root)));
}

}  // namespace zarvoupdate
