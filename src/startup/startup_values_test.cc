// What the start-up-only modules hold once the program's entry runs.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "exe/zarvod/daemon/config/config.h"
#include "pkg/auth/openid/openid.h"
#include "pkg/auth/store/store.h"
#include "pkg/dlog/dlog.h"
#include "pkg/network/aborterror/aborterror.h"
#include "pkg/network/photoscache/photoscache.h"
#include "pkg/network/photoscache/reqrespcache/reqrespcache.h"
#include "pkg/report/iostats/iostats.h"
#include "pkg/strings/randomstring/randomstring.h"
#include "pkg/vss/vssclient/vssclient.h"
#include "testing/error_values.h"
#include "zgrpcweb/zgrpcweb.h"

namespace {

using testing_support::ErrorValue;

// Builds a new list on each call for the text and the identity test. Two entries,
// openid::ErrNotFound and store::ErrNotFound, share the text "not found", so texts alone cannot
// tell the values apart. ErrBrokenEventStream is a function, unlike the others, and its row holds
// the result of one call.
std::vector<ErrorValue> ErrorValues() {
  return {
      {"aborterror::kErrAborted", aborterror::kErrAborted, "Aborted", true},
      {"reqrespcache::ErrCacheMiss", reqrespcache::kErrCacheMiss, "cache miss", false},
      {"photoscache::ErrBrokenEventStream", photoscache::ErrBrokenEventStream(),
       "photoscache: PhotoEventService rejected resume cursor (BrokenStream)", false},
      {"openid::ErrNilContext", openid::kErrNilContext, "nil context", true},
      {"openid::ErrNotLoggedIn", openid::kErrNotLoggedIn, "not logged in", true},
      {"openid::ErrNotFound", openid::kErrNotFound, "not found", true},
      {"openid::ErrEmptyAccessToken", openid::kErrEmptyAccessToken, "acess token was empty", true},
      {"openid::ErrLoggedOut", openid::kErrLoggedOut, "user has been logged out", true},
      {"openid::ErrMaintenance", openid::kErrMaintenance, "503: Maintanence is active", true},
      {"openid::ErrUnrecognizedCredentials", openid::kErrUnrecognizedCredentials,
       "server did not recognize the provided credentials", true},
      {"openid::ErrSetupAlreadyStarted", openid::kErrSetupAlreadyStarted, "setup has already started",
       false},
      {"store::ErrNotFound", store::kErrNotFound, "not found", true},
      {"config::ErrInvalidScanInterval", config::kErrInvalidScanInterval,
       "Scan interval cannot be negative or below 2m. Set to 0 to use file system events instead of "
       "regular scan intervals",
       false},
      {"config::ErrInvalidWebhookInterval", config::kErrInvalidWebhookInterval,
       "Webhook status post interval cannot be negative or below 10m", false},
  };
}

TEST(StartupErrorValues, HaveTheirTextsAndACallStackExactlyWhereMadeWithOne) {
  testing_support::ExpectTextsAndStacks(ErrorValues());
}

TEST(StartupErrorValues, AreDistinctIdentitiesFoundThroughWrapping) {
  testing_support::ExpectDistinctIdentities(ErrorValues());
}

// Compares the results of two separate calls: if each call made a new error, callers could not
// recognise it with Is().
TEST(StartupErrorValues, BrokenEventStreamIsOneValueOnEveryCall) {
  EXPECT_TRUE(photoscache::ErrBrokenEventStream().Is(photoscache::ErrBrokenEventStream()));
  EXPECT_EQ(photoscache::ErrBrokenEventStream().Message(), photoscache::kBrokenEventStreamText);
}

// The numbers rise with verbosity, so they are pinned together with the level in force at start.
// The level is an atomic, hence load().
TEST(StartupValues, LogLevelIsInfo) {
  EXPECT_EQ(dlog::kLevelError, 0);
  EXPECT_EQ(dlog::kLevelInfo, 1);
  EXPECT_EQ(dlog::kLevelDebug, 2);
  EXPECT_EQ(dlog::current_level.load(), dlog::kLevelInfo);
}

// Zero minutes and seconds are written out: one hour is "1h0m0s", not "1h".
TEST(StartupValues, DurationTextsUseHoursMinutesAndSeconds) {
  EXPECT_EQ(config::kOneHourText, "1h0m0s");
  EXPECT_EQ(config::kSixHoursText, "6h0m0s");
}

TEST(StartupValues, LocalTimeZoneIsResolved) {
  EXPECT_FALSE(config::kLocalLocation.standard_name.empty());
  EXPECT_FALSE(config::kLocalLocation.daylight_name.empty());
}

// A default-constructed mt19937_64 yields the same first number in every run. A source still at
// that seed would give it too, and its random strings would repeat from start to start.
TEST(StartupValues, RandomSourceIsNotLeftAtItsDefaultSeed) {
  std::mt19937_64 unseeded;
  EXPECT_NE(randomstring::source(), unseeded());
}

// Compares pointers: the pool must be the very resource the standard library hands out by default,
// not merely one that behaves like it.
TEST(StartupValues, BufferPoolIsTheRunTimeDefault) {
  ASSERT_NE(zgrpcweb::kMemPool, nullptr);
  EXPECT_EQ(zgrpcweb::kMemPool, std::pmr::get_default_resource());
}

TEST(StartupValues, AssetTreeIsBuilt) {
  // Asserted rather than expected, because at() on the next line would throw for a missing name.
  ASSERT_TRUE(assets::kBintree.Children.contains("data"));
  const auto& data = assets::kBintree.Children.at("data");
  // Counts only the direct children of "data", so adding or removing an entry at that level means
  // changing this number; the 7 below does the same for "sec".
  EXPECT_EQ(data.Children.size(), 14u);
  ASSERT_TRUE(data.Children.contains("sec"));
  EXPECT_EQ(data.Children.at("sec").Children.size(), 7u);
}

// The registry is shared by the whole process, so this holds only while nothing that ran earlier
// in the same process has counted any I/O.
TEST(StartupValues, IoStatsRegistryIsCreatedAndUntouched) {
  iostats::StatGroup& all = iostats::Global().All();
  for (const iostats::Stat* stat : {&all.disk_read, &all.disk_write, &all.network_read, &all.network_write}) {
    EXPECT_EQ(stat->total_bytes.load(), 0);
    EXPECT_EQ(stat->completed_files.load(), 0);
  }
}

TEST(StartupValues, ShadowCopyClientTablesAreFilled) {
  std::vector<std::string> transports;
  for (const auto& [name, dial] : vssclient::kDialers) {
    transports.push_back(name);
    // An entry whose function is empty would pass the name check below, so each one is tested for
    // being callable.
    EXPECT_TRUE(dial) << name;
  }
  // Compared in iteration order, so the table must yield "tcp" before "unix" and hold nothing
  // else.
  EXPECT_EQ(transports, (std::vector<std::string>{"tcp", "unix"}));
  EXPECT_EQ(vssclient::kValidVSSTargets, std::set<std::string>{".pst"});
}

}  // namespace
