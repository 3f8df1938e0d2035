// Reading URLs, as the HTTP client and its callers need them.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace httputil {

// The parts of an absolute http or https URL. `Port` is filled in from the
// scheme when the URL has none.
struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string user;    // empty when absent
  std::string password;
  std::string host;  // without brackets for an IPv6 address
  std::string port;
  std::string path;  // "/" at least
  std::string query;  // without the '?'
};

// Reads an absolute http or https URL. Fails with `parse "<url>": <reason>`
// (the text quoted by quote::Quote).
[[nodiscard]] errors::Result<Url> ParseUrl(std::string_view text);

}  // namespace httputil
