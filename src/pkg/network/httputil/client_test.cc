#include "pkg/network/httputil/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "fakes/http_sink/http_sink.h"
#include "fakes/silent_listener/silent_listener.h"
#include "pkg/network/httputil/counter.h"

namespace httputil {
namespace {

using fakes::HttpSink;
using namespace std::chrono_literals;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = HttpSink::Start(HttpSink::Kind::Plain);
    ASSERT_TRUE(started) << started.error().Message();
    sink_ = std::move(*started);
  }

  // The recipe's client with a low-speed rule short enough for a test.
  static std::shared_ptr<Client> QuickClient() {
    return NewHttpClient(Limits{.connect_timeout = 2000ms, .low_speed_bytes = 1024, .low_speed_time = 1s});
  }

  std::unique_ptr<HttpSink> sink_;
};

TEST_F(ClientTest, PostArrivesWithItsBodyAndHeaders) {
  auto client = NewHttpClient();
  const std::string body = std::string("{\"k\": \"v\u00e9\"}\n") + std::string(3000, 'b');
  Request req{.method = "POST",
              .url = sink_->Url("/some/path?q=1"),
              .headers = {{"Content-Type", "application/json"}, {"User-Agent", "tester v1"}},
              .body = body};
  auto res = client->DoBuffered(req, 1024);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  auto records = sink_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["path"], "/some/path?q=1");
  EXPECT_EQ(records[0]["body"], body);
  EXPECT_EQ(records[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(records[0]["headers"]["user-agent"], "tester v1");
  EXPECT_FALSE(records[0]["headers"].contains("expect"));
}

TEST_F(ClientTest, BodyStreamsInPiecesIntoAFile) {
  auto client = NewHttpClient();
  const std::size_t size = 3 * 1024 * 1024;
  const auto path = std::filesystem::temp_directory_path() / "zarvo-httputil-stream.bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  int pieces = 0;
  auto res = client->Do(Request{.url = sink_->Url(fmt::format("/blob/{}", size))},
                        [&](const Response& r, std::string_view chunk) -> errors::Status {
                          EXPECT_EQ(r.status, 200);
                          out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                          ++pieces;
                          return {};
                        });
  out.close();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_GT(pieces, 1);
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  ASSERT_EQ(data.size(), size);
  for (std::size_t i = 0; i < size; i += 4099) {
    ASSERT_EQ(static_cast<unsigned char>(data[i]), i % 251) << "byte " << i;
  }
}

TEST_F(ClientTest, SinkErrorStopsTheTransferAndIsReturnedUnchanged) {
  auto client = NewHttpClient();
  const errors::Error disk_full("disk full");
  auto res = client->Do(Request{.url = sink_->Url("/blob/100000")},
                        [&](const Response&, std::string_view) -> errors::Status {
                          return errors::Fail(disk_full);
                        });
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(disk_full));
}

TEST_F(ClientTest, StalledServerIsAbandonedByTheLowSpeedRule) {
  auto client = QuickClient();
  for (const char* path : {"/stall-body", "/stall"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    auto res = client->DoBuffered(Request{.url = sink_->Url(path)}, 1 << 20);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(res);
    EXPECT_THAT(res.error().Message(), ::testing::StartsWith(fmt::format("Get \"{}\": ", sink_->Url(path))));
    EXPECT_THAT(res.error().Message(), ::testing::HasSubstr("too slow"));
    EXPECT_LT(took, 20s);
  }
}

TEST_F(ClientTest, TimeLimitEndsARequestTheServerNeverAnswers) {
  auto client = NewHttpClient();
  const auto start = std::chrono::steady_clock::now();
  auto res = client->DoBuffered(Request{.url = sink_->Url("/stall"), .time_limit = 300ms}, 1024);
  ASSERT_FALSE(res);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(ClientTest, LongErrorBodyIsCappedWhenQuoted) {
  auto client = NewHttpClient();
  auto res = client->DoBuffered(Request{.url = sink_->Url("/status/404?size=100000")}, 1 << 20);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 404);
  const std::string text = ErrorText(res->body);
  EXPECT_EQ(text, std::string(512, 'E') + "...");
}

TEST(ErrorTextTest, KeepsUtf8AndBlanksControlCharacters) {
  EXPECT_EQ(ErrorText("not found"), "not found");
  EXPECT_EQ(ErrorText("line1\r\nline2\t\x01"), "line1  line2  ");
  EXPECT_EQ(ErrorText("caf\xc3\xa9 \xff\xfe"), "caf\xc3\xa9 ??");
  EXPECT_EQ(ErrorText("\xe2\x82"), "??");  // a cut sequence
}

TEST_F(ClientTest, RedirectsAreFollowedAndAPostBecomesAGet) {
  auto client = NewHttpClient();
  auto res = client->DoBuffered(
      Request{.method = "POST", .url = sink_->Url("/redirect/302?to=/final"), .body = "payload"}, 1024);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->url, sink_->Url("/final"));
  auto records = sink_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["method"], "GET");
  EXPECT_EQ(records[1]["body"], "");

  auto kept = client->DoBuffered(
      Request{.method = "POST", .url = sink_->Url("/redirect/307?to=/again"), .body = "payload"}, 1024);
  ASSERT_TRUE(kept) << kept.error().Message();
  records = sink_->Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3]["method"], "POST");
  EXPECT_EQ(records[3]["body"], "payload");
}

TEST_F(ClientTest, DialCounterCountsConnectionsNotRequests) {
  auto client = NewHttpClient();
  const std::int64_t before = DialCount();
  for (int i = 0; i < 3; ++i) {
    auto res = client->DoBuffered(Request{.url = sink_->Url("/")}, 1024);
    ASSERT_TRUE(res) << res.error().Message();
  }
  EXPECT_EQ(DialCount() - before, 1) << "one kept-alive connection serves all three";

  auto other = HttpSink::Start(HttpSink::Kind::Plain);
  ASSERT_TRUE(other);
  ASSERT_TRUE(client->DoBuffered(Request{.url = (*other)->Url("/")}, 1024));
  EXPECT_EQ(DialCount() - before, 2);

  auto refused = client->DoBuffered(Request{.url = "http://127.0.0.1:1/"}, 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(DialCount() - before, 3) << "a failed dial counts too";
  EXPECT_EQ(refused.error().Message(),
            "Get \"http://127.0.0.1:1/\": dial: all address families failed: dial tcp4 127.0.0.1:1: "
            "connectex: No connection could be made because the target machine actively refused it.");
}

TEST_F(ClientTest, ParallelDownloadsShareTheClient) {
  auto client = NewHttpClient();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::size_t size = 50000 + static_cast<std::size_t>(t * 1000 + i);
        auto res = client->DoBuffered(Request{.url = sink_->Url(fmt::format("/blob/{}", size))}, 1 << 20);
        if (res && res->status == 200 && res->body.size() == size) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 30);
}

TEST_F(ClientTest, CancelFlagAbandonsTheRequest) {
  auto client = NewHttpClient();
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto res = client->DoBuffered(Request{.url = sink_->Url("/stall"), .cancel = &cancel}, 1024);
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Message(), ::testing::EndsWith("operation was canceled"));
}

// An HTTPS sink whose self-signed certificate names only "localhost".
class TlsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("zarvo-httputil-tls-{}", ::getpid());
    std::filesystem::create_directories(dir_);
    cert_ = (dir_ / "cert.pem").string();
    const std::string key = (dir_ / "key.pem").string();
    const std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout {} -out {} 2>/dev/null",
        key, cert_);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto started = HttpSink::Start(HttpSink::Kind::Plain, {.tls_cert = cert_, .tls_key = key});
    ASSERT_TRUE(started) << started.error().Message();
    sink_ = std::move(*started);
  }
  void TearDown() override {
    sink_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string LocalhostUrl() const { return fmt::format("https://localhost:{}/secure", sink_->Port()); }

  std::filesystem::path dir_;
  std::string cert_;
  std::unique_ptr<HttpSink> sink_;
};

TEST_F(TlsClientTest, TrustedCertificateForTheHostIsAccepted) {
  auto client = NewHttpClient(Limits{.ca_file = cert_});
  auto res = client->DoBuffered(Request{.url = LocalhostUrl()}, 1024);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
}

TEST_F(TlsClientTest, UntrustedOrMisnamedCertificateIsRefused) {
  auto untrusted = NewHttpClient()->DoBuffered(Request{.url = LocalhostUrl()}, 1024);
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().Message(), ::testing::HasSubstr("certificate"));

  // Trusted, but issued for localhost, not for 127.0.0.1.
  auto misnamed = NewHttpClient(Limits{.ca_file = cert_})->DoBuffered(Request{.url = sink_->Url("/")}, 1024);
  ASSERT_FALSE(misnamed);
  EXPECT_THAT(misnamed.error().Message(), ::testing::HasSubstr("127.0.0.1"));
  EXPECT_TRUE(sink_->Records().empty()) << "nothing is sent over an unverified connection";
}

TEST(ClientUrlTest, NonHttpUrlFailsBeforeAnyDial) {
  auto client = NewHttpClient();
  const std::int64_t before = DialCount();
  auto res = client->DoBuffered(Request{.url = "ftp://127.0.0.1/x"}, 1024);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(),
            "Get \"ftp://127.0.0.1/x\": parse \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(DialCount(), before);
}

TEST(ClientConnectLimitTest, ServerThatNeverAnswersTheConnectIsLeftAtTheConnectLimit) {
  // 127.0.0.1 takes no connection at all on one port, and completes the TCP
  // connect but never answers the TLS handshake on the other.
  auto silent = fakes::SilentListener::Start();
  ASSERT_TRUE(silent) << silent.error().Message();
  auto mute = fakes::Listen("127.0.0.1", 0);
  ASSERT_TRUE(mute) << mute.error().Message();
  const std::string mute_address = fmt::format("127.0.0.1:{}", fakes::LocalPort(*mute));
  struct Case {
    const char* name;
    std::string url;
    ::testing::Matcher<const std::string&> cause;  // what the error says after `Get "<url>": `
  };
  const Case cases[] = {
      {"the TCP connect is never answered", fmt::format("http://{}/", (*silent)->Address()),
       fmt::format("dial: all address families failed: dial tcp4 {}: i/o timeout", (*silent)->Address())},
      {"the TLS handshake is never answered (curl's own limit)", fmt::format("https://{}/", mute_address),
       ::testing::ContainsRegex("[Tt]ime(out|d out)")},
  };
  auto client = NewHttpClient(Limits{.connect_timeout = 1s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto res = client->DoBuffered(Request{.url = c.url}, 1024);
    ASSERT_FALSE(res);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    const std::string prefix = fmt::format("Get \"{}\": ", c.url);
    ASSERT_THAT(res.error().Message(), ::testing::StartsWith(prefix));
    EXPECT_THAT(res.error().Message().substr(prefix.size()), c.cause);
  }
}

}  // namespace
}  // namespace httputil
