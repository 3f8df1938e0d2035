// The crash-report service's address and key, as a DSN
// ("https://<key>[:<secret>]@<host>[:<port>][/<path>]/<project>").
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace crashreport {

struct Dsn {
  std::string scheme;  // http or https
  std::string public_key;
  std::string secret_key;  // usually empty
  std::string host;
  std::string port;  // empty: the scheme's default
  std::string path;  // before the project, without a trailing '/'
  std::string project_id;

  // "<scheme>://<host>[:<port>]<path>/api/<project>/envelope/".
  [[nodiscard]] std::string EnvelopeUrl() const;
  // The X-Sentry-Auth value: "Sentry sentry_version=7, sentry_client=<client>,
  // sentry_key=<key>[, sentry_secret=<secret>]".
  [[nodiscard]] std::string AuthHeader(std::string_view client) const;
};

// Reads a DSN. Fails with "invalid DSN: <reason>" when it is not an http(s)
// URL, has no public key, or does not end in a numeric project id.
[[nodiscard]] errors::Result<Dsn> ParseDsn(std::string_view text);

}  // namespace crashreport
