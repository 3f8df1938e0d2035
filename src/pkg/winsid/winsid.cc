/*
 * Matches the whole text against one pattern, compiled on first use, and turns a mismatch into an
 * error quoting the text.
 */
#include "pkg/winsid/winsid.h"

#include <re2/re2.h>

#include "pkg/strings/quote/quote.h"

namespace winsid {

bool IsValid(std::string_view sid) {
  static const RE2 kPattern(R"(S-1-[0-9]+(-[0-9]+)+)");
  return RE2::FullMatch(sid, kPattern);
}

errors::Status Validate(std::string_view sid) {
  if (IsValid(sid)) return {};
  return errors::Failf("invalid SID {}", quote::Quote(sid));
}

}  // namespace winsid
