#include "pkg/crashreport/dsn.h"

#include <algorithm>

#include "pkg/network/httputil/dial.h"
#include "pkg/network/httputil/url.h"

namespace crashreport {

std::string Dsn::EnvelopeUrl() const {
  std::string authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) authority += ":" + port;
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, authority, path, project_id);
}

std::string Dsn::AuthHeader(std::string_view client) const {
  std::string out = fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, public_key);
  if (!secret_key.empty()) out += fmt::format(", sentry_secret={}", secret_key);
  return out;
}

errors::Result<Dsn> ParseDsn(std::string_view text) {
  auto url = httputil::ParseUrl(text);
  if (!url) return errors::Fail(url.error().Wrap("invalid DSN"));
  if (url->user.empty()) return errors::Failf("invalid DSN: no public key in {}", text);
  Dsn dsn;
  dsn.scheme = url->scheme;
  dsn.public_key = url->user;
  dsn.secret_key = url->password;
  dsn.host = url->host;
  const bool default_port = (url->scheme == "http" && url->port == "80") ||
                            (url->scheme == "https" && url->port == "443");
  if (!default_port) dsn.port = url->port;
  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  dsn.project_id = path.substr(slash + 1);
  dsn.path = path.substr(0, slash);
  if (dsn.project_id.empty() ||
      !std::all_of(dsn.project_id.begin(), dsn.project_id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return errors::Failf("invalid DSN: no project id in {}", text);
  }
  return dsn;
}

}  // namespace crashreport
