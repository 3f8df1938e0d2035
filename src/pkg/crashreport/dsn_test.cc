#include "pkg/crashreport/dsn.h"

#include <gtest/gtest.h>

namespace crashreport {
namespace {

TEST(DsnTest, EnvelopeAddressAndAuthFollowTheDsn) {
  struct Case {
    const char* dsn;
    const char* url;
  };
  const Case cases[] = {
      {"http://zarvo@127.0.0.1:8767/1", "http://127.0.0.1:8767/api/1/envelope/"},
      {"https://0123456789abcdef0123456789abcdef@o9.ingest.example/42",
       "https://o9.ingest.example/api/42/envelope/"},
      {"https://key@reports.example:8443/sentry/7/", "https://reports.example:8443/sentry/api/7/envelope/"},
      {"http://key@[::1]:9000/3", "http://[::1]:9000/api/3/envelope/"},
  };
  for (const Case& c : cases) {
    auto dsn = ParseDsn(c.dsn);
    ASSERT_TRUE(dsn) << c.dsn << ": " << dsn.error().Message();
    EXPECT_EQ(dsn->EnvelopeUrl(), c.url) << c.dsn;
  }
  auto secret = ParseDsn("https://pub:sec@h.example/5");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->AuthHeader("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub, sentry_secret=sec");
  EXPECT_EQ(ParseDsn("https://pub@h.example/5")->AuthHeader("c/1"),
            "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub");
}

TEST(DsnTest, UnusableDsnIsRejected) {
  for (const char* bad : {"not a dsn", "https://h.example/5", "https://key@h.example/", "https://key@h.example/abc",
                          "ftp://key@h.example/5"}) {
    auto dsn = ParseDsn(bad);
    ASSERT_FALSE(dsn) << bad;
    EXPECT_EQ(dsn.error().Message().rfind("invalid DSN: ", 0), 0u) << dsn.error().Message();
  }
}

}  // namespace
}  // namespace crashreport
