#include "pkg/winsid/winsid.h"

#include <re2/re2.h>

namespace winsid {

bool IsValid(std::string_view sid) {
  static const RE2 kPattern(R"(S-1-[0-9]+(-[0-9]+)+)");
  return RE2::FullMatch(sid, kPattern);
}

errors::Status Validate(std::string_view sid) {
  if (IsValid(sid)) return {};
  std::string quoted;
  for (char c : sid) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return errors::Failf("invalid SID \"{}\"", quoted);
}

}  // namespace winsid
