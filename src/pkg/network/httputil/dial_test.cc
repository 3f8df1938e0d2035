#include "pkg/network/httputil/dial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fakes/silent_listener/silent_listener.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/counter.h"
#include "platform/env.h"

namespace httputil {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FixedResolver final : public Resolver {
 public:
  explicit FixedResolver(std::vector<std::string> ips) {
    for (const auto& s : ips) ips_.push_back(*IP::Parse(s));
  }
  errors::Result<std::vector<IP>> LookupIP(const DialContext&, std::string_view) override { return ips_; }

 private:
  std::vector<IP> ips_;
};

// Records every dial as "<network> <address>"; addresses in `reachable` connect.
class RecordingDialer final : public Dialer {
 public:
  explicit RecordingDialer(std::set<std::string> reachable = {}) : reachable_(std::move(reachable)) {}
  errors::Result<Conn> Dial(const DialContext&, std::string_view network, std::string_view address) override {
    dials.push_back(fmt::format("{} {}", network, address));
    if (reachable_.contains(std::string(address))) return Conn();
    return errors::Failf("dial {} {}: refused", network, address);
  }
  std::vector<std::string> dials;

 private:
  std::set<std::string> reachable_;
};

class FixedChecker final : public FamilyChecker {
 public:
  explicit FixedChecker(bool v6) : v6_(v6) {}
  bool CanUseIpv6() const override { return v6_; }

 private:
  bool v6_;
};

struct Setup {
  std::shared_ptr<RecordingDialer> dialer;
  DialFunc dial;
};

Setup MakeDialer(std::vector<std::string> ips, bool can_use_v6, bool shuffle,
                 std::set<std::string> reachable = {}, Family preferred = Family::IPv4) {
  auto dialer = std::make_shared<RecordingDialer>(std::move(reachable));
  DialOptions options{preferred, std::make_shared<FixedResolver>(std::move(ips)), dialer, shuffle,
                      std::make_shared<FixedChecker>(can_use_v6)};
  return {dialer, NewSequentialDialer(options)};
}

TEST(SequentialDialerTest, DialsTheFamiliesInTurnOrLeavesTheChoiceToTheDualStackDial) {
  struct Case {
    const char* name;
    std::vector<std::string> ips;
    bool can_use_v6;
    Family preferred;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one IPv6 address, IPv4 preferred: the empty IPv4 list is skipped",
       {"2001:db8::1"}, true, Family::IPv4, {"tcp6 [2001:db8::1]:443"}},
      {"two IPv4 addresses, IPv6 allowed: the standard dual-stack dial of the host",
       {"192.0.2.1", "192.0.2.2"}, true, Family::IPv4, {"tcp example.test:443"}},
      {"IPv6 not allowed: IPv4 first, then IPv6, each once",
       {"2001:db8::1", "192.0.2.1", "192.0.2.2"}, false, Family::IPv4,
       {"tcp4 192.0.2.1:443", "tcp4 192.0.2.2:443", "tcp6 [2001:db8::1]:443"}},
      {"IPv6 preferred and not allowed by the checker: IPv6 first all the same",
       {"192.0.2.1", "2001:db8::1"}, false, Family::IPv6,
       {"tcp6 [2001:db8::1]:443", "tcp4 192.0.2.1:443"}},
      {"an IPv4-mapped IPv6 address counts as IPv4",
       {"::ffff:192.0.2.7"}, true, Family::IPv4, {"tcp4 192.0.2.7:443"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [dialer, dial] = MakeDialer(c.ips, c.can_use_v6, /*shuffle=*/false, {}, c.preferred);
    (void)dial(DialContext{}, "ignored", "example.test:443");
    EXPECT_EQ(dialer->dials, c.want);
  }
}

TEST(SequentialDialerTest, AllFamiliesFailingWrapsTheLastAttemptsError) {
  auto [dialer, dial] = MakeDialer({"192.0.2.1", "2001:db8::1"}, false, false);
  auto conn = dial(DialContext{}, "tcp", "example.test:443");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(),
            "dial: all address families failed: dial tcp6 [2001:db8::1]:443: refused");
}

TEST(SequentialDialerTest, StopsAtTheFirstConnectionMade) {
  auto [dialer, dial] = MakeDialer({"192.0.2.1", "192.0.2.2", "192.0.2.3"}, false, false,
                                   {"192.0.2.2:80"});
  ASSERT_TRUE(dial(DialContext{}, "tcp", "example.test:80"));
  EXPECT_THAT(dialer->dials, ElementsAre("tcp4 192.0.2.1:80", "tcp4 192.0.2.2:80"));
}

TEST(SequentialDialerTest, ShuffledAddressesAreEachTriedOnce) {
  std::vector<std::string> ips;
  std::vector<std::string> want;
  for (int i = 1; i <= 8; ++i) {
    ips.push_back(fmt::format("192.0.2.{}", i));
    want.push_back(fmt::format("tcp4 192.0.2.{}:80", i));
  }
  auto [dialer, dial] = MakeDialer(ips, false, /*shuffle=*/true);
  (void)dial(DialContext{}, "tcp", "example.test:80");
  EXPECT_THAT(dialer->dials, UnorderedElementsAreArray(want));
}

TEST(SequentialDialerTest, MalformedAddressFailsWithTheSplittersError) {
  auto [dialer, dial] = MakeDialer({"192.0.2.1"}, false, false);
  auto conn = dial(DialContext{}, "tcp", "example.test");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(), "address example.test: missing port in address");
  EXPECT_TRUE(dialer->dials.empty());
}

TEST(HostPortTest, SplitAndJoinHandleBracketedIpv6) {
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("example.test", "80"), "example.test:80");
  auto split = SplitHostPort("[::1]:443");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "::1");
  EXPECT_EQ(split->second, "443");
  EXPECT_FALSE(SplitHostPort("::1:443"));
  EXPECT_FALSE(SplitHostPort("[::1]"));
}

TEST(SystemDialerTest, RefusedConnectionReportsTheWindowsSocketError) {
  // Port 1 on the loopback: nothing listens there.
  auto conn = SystemDialer()->Dial(DialContext{}, "tcp4", "127.0.0.1:1");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Code(), 10061u);
  EXPECT_EQ(conn.error().Message(),
            "dial tcp4 127.0.0.1:1: connectex: No connection could be made because the target "
            "machine actively refused it.");
}

TEST(SystemDialerTest, ConnectThatIsNeverAnsweredEndsAtTheLimitWithATimeout) {
  auto silent = fakes::SilentListener::Start();
  ASSERT_TRUE(silent) << silent.error().Message();
  struct Case {
    const char* name;
    std::chrono::milliseconds dialer_limit;
    std::optional<std::chrono::milliseconds> context_limit;
  };
  const Case cases[] = {
      {"the dialer's own limit", 1000ms, std::nullopt},
      {"the context's deadline", 0ms, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    DialContext ctx;
    if (c.context_limit) ctx.deadline = start + *c.context_limit;
    auto conn = SystemDialer(c.dialer_limit)->Dial(ctx, "tcp4", (*silent)->Address());
    ASSERT_FALSE(conn);
    EXPECT_LT(Clock::now() - start, 20s);
    EXPECT_EQ(conn.error().Message(), fmt::format("dial tcp4 {}: i/o timeout", (*silent)->Address()));
    EXPECT_EQ(conn.error().Code(), 10060u);
  }
}

TEST(SystemDialerTest, TcpDialMovesOnToTheNextAddressWhenOneIsNotAnswered) {
  // One port on two loopback addresses: 127.0.0.1 never answers, 127.0.0.2 does.
  std::unique_ptr<fakes::SilentListener> silent;
  Conn answering;
  for (int attempt = 0; attempt < 5 && !silent; ++attempt) {
    auto listening = fakes::Listen("127.0.0.2", 0);
    ASSERT_TRUE(listening) << listening.error().Message();
    auto started = fakes::SilentListener::Start("127.0.0.1", fakes::LocalPort(*listening));
    if (!started) continue;  // the port was taken on 127.0.0.1
    silent = std::move(*started);
    answering = std::move(*listening);
  }
  ASSERT_TRUE(silent) << "no port free on both addresses";

  // The sequential dialer leaves a host with two addresses to the "tcp" dial,
  // under a deadline as the client gives it.
  auto resolver = std::make_shared<FixedResolver>(std::vector<std::string>{"127.0.0.1", "127.0.0.2"});
  auto dial = NewSequentialDialer(
      DialOptions{Family::IPv4, resolver, SystemDialer(0ms, resolver), false, NullFamilyChecker()});
  const auto start = Clock::now();
  auto conn = dial(DialContext{start + 6s}, "tcp", fmt::format("two.test:{}", silent->Port()));
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_EQ(fakes::PeerIP(*conn), "127.0.0.2");
}

TEST(ConnectionCountLogTest, AskedForOnlyByANonEmptyVariable) {
  platform::Unsetenv("ZARVOD_TRACE_TCP_CONNECTION");
  EXPECT_FALSE(ConnectionCountLogWanted());
  platform::Setenv("ZARVOD_TRACE_TCP_CONNECTION", "");
  EXPECT_FALSE(ConnectionCountLogWanted());
  platform::Setenv("ZARVOD_TRACE_TCP_CONNECTION", "1");
  EXPECT_TRUE(ConnectionCountLogWanted());
  platform::Unsetenv("ZARVOD_TRACE_TCP_CONNECTION");
}

TEST(ConnectionCountLogTest, LogsTheCountAtEveryInterval) {
  logger::Capture log;
  CountDial();
  StartConnectionCountLog(std::chrono::milliseconds(40));
  StartConnectionCountLog(std::chrono::milliseconds(40));  // a second start adds no task
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 4u);
  EXPECT_EQ(lines[0], fmt::format("CONCOUNT: connections dialed: {}", DialCount()));
}

}  // namespace
}  // namespace httputil
