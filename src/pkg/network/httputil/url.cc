#include "pkg/network/httputil/url.h"

#include <curl/curl.h>

#include <memory>

namespace httputil {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of the URL, or the empty text when it is absent.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

errors::Result<Url> ParseUrl(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string s(text);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return errors::Failf("parse \"{}\": {}", text, curl_url_strerror(rc));
  Url url;
  url.Scheme = part(u.get(), CURLUPART_SCHEME);
  if (url.Scheme != "http" && url.Scheme != "https") {
    return errors::Failf("parse \"{}\": unsupported protocol scheme \"{}\"", text, url.Scheme);
  }
  url.User = part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  url.Password = part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  url.Host = part(u.get(), CURLUPART_HOST);
  if (url.Host.size() >= 2 && url.Host.front() == '[' && url.Host.back() == ']') {
    url.Host.pop_back();
    url.Host.erase(0, 1);
  }
  if (url.Host.empty()) return errors::Failf("parse \"{}\": no host in URL", text);
  url.Port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.Path = part(u.get(), CURLUPART_PATH);
  if (url.Path.empty()) url.Path.push_back('/');
  url.Query = part(u.get(), CURLUPART_QUERY);
  return url;
}

}  // namespace httputil
