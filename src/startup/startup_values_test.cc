// What the start-up-only modules hold once the program's entry runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "exe/zarvod/daemon/config/config.h"
#include "pkg/auth/openid/openid.h"
#include "pkg/auth/store/store.h"
#include "pkg/dlog/dlog.h"
#include "pkg/network/aborterror/aborterror.h"
#include "pkg/network/photoscache/photoscache.h"
#include "pkg/network/photoscache/reqrespcache/reqrespcache.h"
#include "pkg/strings/randomstring/randomstring.h"
#include "zgrpcweb/zgrpcweb.h"

namespace {

struct ErrorValue {
  const char* name;
  const errors::Error& error;
  std::string text;
  bool withStack;
};

std::vector<ErrorValue> ErrorValues() {
  return {
      {"aborterror::ErrAborted", aborterror::ErrAborted, "Aborted", true},
      {"reqrespcache::ErrCacheMiss", reqrespcache::ErrCacheMiss, "cache miss", false},
      {"photoscache::ErrBrokenEventStream", photoscache::ErrBrokenEventStream(),
       "photoscache: PhotoEventService rejected resume cursor (BrokenStream)", false},
      {"openid::ErrNilContext", openid::ErrNilContext, "nil context", true},
      {"openid::ErrNotLoggedIn", openid::ErrNotLoggedIn, "not logged in", true},
      {"openid::ErrNotFound", openid::ErrNotFound, "not found", true},
      {"openid::ErrEmptyAccessToken", openid::ErrEmptyAccessToken, "acess token was empty", true},
      {"openid::ErrLoggedOut", openid::ErrLoggedOut, "user has been logged out", true},
      {"openid::ErrMaintenance", openid::ErrMaintenance, "503: Maintanence is active", true},
      {"openid::ErrUnrecognizedCredentials", openid::ErrUnrecognizedCredentials,
       "server did not recognize the provided credentials", true},
      {"openid::ErrSetupAlreadyStarted", openid::ErrSetupAlreadyStarted, "setup has already started",
       false},
      {"store::ErrNotFound", store::ErrNotFound, "not found", true},
      {"config::ErrInvalidScanInterval", config::ErrInvalidScanInterval,
       "Scan interval cannot be negative or below 2m. Set to 0 to use file system events instead of "
       "regular scan intervals",
       false},
      {"config::ErrInvalidWebhookInterval", config::ErrInvalidWebhookInterval,
       "Webhook status post interval cannot be negative or below 10m", false},
  };
}

TEST(StartupErrorValues, HaveTheirTextsAndACallStackExactlyWhereMadeWithOne) {
  for (const auto& v : ErrorValues()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.error.Message(), v.text);
    EXPECT_EQ(!v.error.StackTrace().empty(), v.withStack);
  }
}

TEST(StartupErrorValues, AreDistinctIdentitiesFoundThroughWrapping) {
  const auto values = ErrorValues();
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.error.Wrap("outer").Wrap("outermost").Is(v.error));
    EXPECT_FALSE(errors::Error(v.text).Is(v.error)) << "a new error with the same text";
    for (const auto& other : values) {
      if (&other.error == &v.error) continue;
      EXPECT_FALSE(v.error.Is(other.error)) << other.name;
    }
  }
}

TEST(StartupErrorValues, BrokenEventStreamIsOneValueOnEveryCall) {
  EXPECT_TRUE(photoscache::ErrBrokenEventStream().Is(photoscache::ErrBrokenEventStream()));
  EXPECT_EQ(photoscache::ErrBrokenEventStream().Message(), photoscache::kBrokenEventStreamText);
}

TEST(StartupValues, LogLevelIsInfo) {
  EXPECT_EQ(dlog::LevelError, 0);
  EXPECT_EQ(dlog::LevelInfo, 1);
  EXPECT_EQ(dlog::LevelDebug, 2);
  EXPECT_EQ(dlog::currentLevel.load(), dlog::LevelInfo);
}

TEST(StartupValues, DurationTextsUseHoursMinutesAndSeconds) {
  EXPECT_EQ(config::oneHourText, "1h0m0s");
  EXPECT_EQ(config::sixHoursText, "6h0m0s");
}

TEST(StartupValues, LocalTimeZoneIsResolved) {
  EXPECT_FALSE(config::localLocation.standardName.empty());
  EXPECT_FALSE(config::localLocation.daylightName.empty());
}

TEST(StartupValues, RandomSourceIsNotLeftAtItsDefaultSeed) {
  std::mt19937_64 unseeded;
  EXPECT_NE(randomstring::source(), unseeded());
}

TEST(StartupValues, BufferPoolIsTheRunTimeDefault) {
  ASSERT_NE(zgrpcweb::memPool, nullptr);
  EXPECT_EQ(zgrpcweb::memPool, std::pmr::get_default_resource());
}

}  // namespace
