#include "pkg/crashreport/dsn.h"

#include <algorithm>

#include "pkg/network/httputil/dial.h"
#include "pkg/network/httputil/url.h"

namespace crashreport {

std::string Dsn::EnvelopeUrl() const {
  std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  if (!Port.empty()) host += ":" + Port;
  return fmt::format("{}://{}{}/api/{}/envelope/", Scheme, host, Path, ProjectId);
}

std::string Dsn::AuthHeader(std::string_view client) const {
  std::string out = fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, PublicKey);
  if (!SecretKey.empty()) out += fmt::format(", sentry_secret={}", SecretKey);
  return out;
}

errors::Result<Dsn> ParseDsn(std::string_view text) {
  auto url = httputil::ParseUrl(text);
  if (!url) return errors::Fail(url.error().Wrap("invalid DSN"));
  if (url->User.empty()) return errors::Failf("invalid DSN: no public key in {}", text);
  Dsn dsn;
  dsn.Scheme = url->Scheme;
  dsn.PublicKey = url->User;
  dsn.SecretKey = url->Password;
  dsn.Host = url->Host;
  const bool default_port = (url->Scheme == "http" && url->Port == "80") ||
                            (url->Scheme == "https" && url->Port == "443");
  if (!default_port) dsn.Port = url->Port;
  std::string path = url->Path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  dsn.ProjectId = path.substr(slash + 1);
  dsn.Path = path.substr(0, slash);
  if (dsn.ProjectId.empty() ||
      !std::all_of(dsn.ProjectId.begin(), dsn.ProjectId.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return errors::Failf("invalid DSN: no project id in {}", text);
  }
  return dsn;
}

}  // namespace crashreport
