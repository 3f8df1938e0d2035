/*
 * ParseUrl hands the text to curl's URL parser, then copies the pieces out through Part, checking
 * scheme and host on the way.
 */
#include "pkg/network/httputil/url.h"

#include <curl/curl.h>

#include <memory>

#include "pkg/strings/quote/quote.h"

namespace httputil {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of the URL, or the empty text when it is absent.
std::string Part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  // A part that is absent and one that curl fails to deliver look the same to the caller: both are
  // empty.
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

errors::Result<Url> ParseUrl(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string s(text);
  // The flag lets schemes curl does not support through, so that the check below rejects them with
  // its own message.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return errors::Failf("parse {}: {}", quote::Quote(text), curl_url_strerror(rc));
  Url url;
  url.scheme = Part(u.get(), CURLUPART_SCHEME);
  if (url.scheme != "http" && url.scheme != "https") {
    return errors::Failf("parse {}: unsupported protocol scheme {}", quote::Quote(text), quote::Quote(url.scheme));
  }
  // User and password are percent-decoded, so "p%40s" becomes "p@s"; path and query keep their
  // escapes.
  url.user = Part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  url.password = Part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  url.host = Part(u.get(), CURLUPART_HOST);
  // "[::1]" becomes "::1".
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    url.host.pop_back();
    url.host.erase(0, 1);
  }
  if (url.host.empty()) return errors::Failf("parse {}: no host in URL", quote::Quote(text));
  // For https without a port the flag makes curl answer "443" instead of an error.
  url.port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.path = Part(u.get(), CURLUPART_PATH);
  if (url.path.empty()) url.path.push_back('/');
  url.query = Part(u.get(), CURLUPART_QUERY);
  return url;
}

}  // namespace httputil
