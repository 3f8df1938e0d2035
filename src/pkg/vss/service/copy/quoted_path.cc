#include "pkg/vss/service/copy/quoted_path.h"

#include "pkg/path/pathtext/unicodetext.h"
#include "platform/win32_error.h"

namespace vsscopy {

std::string QuotedPath(std::string_view path) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < path.size(); ++count) {
    if (count == kQuotedPathLimit) return std::string(path.substr(0, at)) + "...";
    at += pathtext::DecodeAt(path, at).length;
  }
  return std::string(path);
}

errors::Error PathError(const errors::Error& error, std::string_view op, std::string_view path) {
  if (auto code = error.Code()) return platform::Win32PathError(op, QuotedPath(path), *code);
  return error;
}

}  // namespace vsscopy
