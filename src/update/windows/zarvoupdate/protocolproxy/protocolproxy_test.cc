// Forwarding to the stand-in desktop application of the user running the
// test (alice, at the console), with failures sent to an event sink.
#include "update/windows/zarvoupdate/protocolproxy/protocolproxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_sink/http_sink.h"
#include "pkg/network/httputil/client.h"
#include "pkg/report/remotestats/remotestats.h"
#include "testing/fake_apps.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"

namespace protocolproxy {
namespace {

// Checks that a protocol URL reaches the user's running application unchanged, and that a failure
// comes back to the caller and is also sent as one event. Forward builds its event template around
// the local sink and calls the overload that takes it, so the process-wide template is not used.
// The URL carries percent escapes, quotes and a fragment, so decoding or re-encoding it on the way
// would show.
constexpr std::string_view kUrl = "zarvocloud://open?path=%2FPhotos%2Fa%20b&id=\"7\"#top";

class ProtocolProxyTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so Forward can rely on sink_
  // being set.
  void SetUp() override {
    auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
    ASSERT_TRUE(sink) << sink.error().Message();
    sink_ = std::move(*sink);
  }

  [[nodiscard]] errors::Status Forward(std::string_view url) const {
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", sink_->Url()};
    return DoProtocolProxy(url, remotestats::Stats::New(values, httputil::NewHttpClient({})));
  }

  // The event sent for a failure: its name and error.
  void ExpectOneFailureEvent(const errors::Error& error) const {
    const auto events = sink_->Records();
    ASSERT_EQ(events.size(), 1u);
    // The event is named after the function that created it, so renaming DoProtocolProxy changes
    // what is reported.
    EXPECT_EQ(events[0]["json"]["Name"], "DoProtocolProxy");
    EXPECT_EQ(events[0]["json"]["Error"], error.Message());
  }

  testing_support::ScratchMachine machine_;
  // Built from machine_, so it must be declared after it; it is then also destroyed first.
  updatecheck::testing::FakeApps apps_{machine_};
  std::unique_ptr<fakes::HttpSink> sink_;
};

TEST_F(ProtocolProxyTest, NoRunningApplicationFailsWithTheClientsErrorAndReportsIt) {
  // The user's discovery folder is registered, as the entry does before any mode.
  auto key = platform::registry::Key::CreateKey(
      platform::registry::HKCU, reg::AppRegistryKeyName(reg::layout::kWhereAreYouKey),
      platform::registry::KEY_ALL_ACCESS);
  ASSERT_TRUE(key) << key.error().Message();
  ASSERT_TRUE(key->first.SetStringValue(reg::layout::kDataDirValue,
                                        "C:\\Users\\alice\\AppData\\Roaming\\" +
                                            whitelabels::CurrentConfig().DataFolderName() + "\\ServiceDiscovery"));

  auto forwarded = Forward(kUrl);
  ASSERT_FALSE(forwarded);
  EXPECT_TRUE(forwarded.error().Is(apprpc::kErrNoRunningApp));
  EXPECT_EQ(forwarded.error().Message(), "No running windowsapp");
  ExpectOneFailureEvent(forwarded.error());
}

TEST_F(ProtocolProxyTest, RunningApplicationGetsTheUrlUnchangedAndNothingIsReported) {
  apps_.Start("alice");
  ASSERT_TRUE(Forward(kUrl));

  const auto received = apps_.Received("alice");
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].starts_with("ProtocolInvoke ")) << received[0];
  // A received line is the method name, a space and the JSON request. Cutting at the first space
  // leaves any later ones in the JSON alone.
  const auto request = nlohmann::json::parse(received[0].substr(received[0].find(' ') + 1));
  EXPECT_EQ(request, (nlohmann::json{{"Message", kUrl}}));
  // The event is committed only on an error, so a successful call leaves the sink empty.
  EXPECT_TRUE(sink_->Records().empty());
}

TEST_F(ProtocolProxyTest, CallRefusedByTheApplicationIsReturnedAndReported) {
  apps_.Start("alice", {"--fail", "ProtocolInvoke"});
  auto forwarded = Forward(kUrl);
  ASSERT_FALSE(forwarded);
  EXPECT_EQ(forwarded.error().Message(), "rpc error: code = Internal desc = told to fail");
  ExpectOneFailureEvent(forwarded.error());
}

}  // namespace
}  // namespace protocolproxy
