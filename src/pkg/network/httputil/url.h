// Reading URLs, as the HTTP client and its callers need them.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace httputil {

// The parts of an absolute http or https URL. `Port` is filled in from the
// scheme when the URL has none.
struct Url {
  std::string Scheme;  // "http" or "https", lower case
  std::string User;    // empty when absent
  std::string Password;
  std::string Host;  // without brackets for an IPv6 address
  std::string Port;
  std::string Path;  // "/" at least
  std::string Query;  // without the '?'
};

// Reads an absolute http or https URL. Fails with `parse "<url>": <reason>`.
[[nodiscard]] errors::Result<Url> ParseUrl(std::string_view text);

}  // namespace httputil
