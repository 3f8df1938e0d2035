// The stand-in release server answering chosen paths with faults.
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/release_server/http_fetch.h"
#include "fakes/release_server/release_server.h"
#include "release-fixture/publish.h"
#include "tavrilon/core/sha256.h"

namespace fakes {
namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;
using std::chrono::milliseconds;

// 1000 bytes cycling through a to z, ending in 'l' (999 % 26 = 11). The length is what the
// content-length checks below expect as "1000".
const std::string kPayload = [] {
  std::string s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}();

// Gives each test a release tree of its own, published from a one-file build, so that blob_ names
// a file the server can really serve.
class FaultServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (stdfs::temp_directory_path() / "release-fault-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    stdfs::create_directories(dir_ / "build");
    std::ofstream(dir_ / "build" / "payload.bin", std::ios::binary) << kPayload;
    auto build = releasefixture::PublishBuild(dir_ / "tree", dir_ / "build", {"kestrune", "release", {1, 0, 0, 0}, ""});
    ASSERT_TRUE(build.has_value()) << build.error().Message();
    // Published files are addressed by their SHA-256, so the path is known once publishing has
    // returned the hash.
    blob_ = "/download/data/" + build->files->at(0).sha256;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed start
  // gives null, which the tests check before going on.
  std::unique_ptr<ReleaseServer> StartServer(std::vector<FaultRule> faults) const {
    auto server = ReleaseServer::Start({.tree = dir_ / "tree", .prefix = "/desktop", .faults = std::move(faults)});
    EXPECT_TRUE(server.has_value()) << server.error().Message();
    return server ? std::move(*server) : nullptr;
  }

  stdfs::path dir_;
  std::string blob_;  // the payload's path below the prefix
};

// The table serves twice: first to build the server's rules, then to fetch each path and compare
// the outcome.
TEST_F(FaultServerTest, EachFaultBehavesAsNamed) {
  struct Case {
    std::string name;
    FaultRule rule;
    FetchOptions fetch;
    int status;
    int curl_code;
    std::function<void(const FetchResult&)> check;
  };
  // The stalling and truncating cases end when the client gives up, so a short timeout keeps the
  // test quick.
  const milliseconds quick(700);
  const std::vector<Case> cases = {
      {"status", {.action = Fault::Status, .body = "not found", .status = 404}, {}, 404, CURLE_OK,
       [](const FetchResult& r) { EXPECT_EQ(r.body, "not found"); }},
      {"server-error", {.action = Fault::Status}, {}, 500, CURLE_OK,
       [](const FetchResult& r) { EXPECT_EQ(r.body, "Internal Server Error"); }},
      {"redirect", {.action = Fault::Redirect, .location = "/desktop/elsewhere"}, {}, 302, CURLE_OK,
       [](const FetchResult& r) { EXPECT_EQ(r.headers.at("location"), "/desktop/elsewhere"); }},
      {"wrong-bytes", {.action = Fault::WrongBytes}, {}, 200, CURLE_OK,
       [](const FetchResult& r) {
         // The damage must not show in the length: the size is equal and just the hash differs.
         EXPECT_EQ(r.body.size(), kPayload.size());
         EXPECT_NE(core::Sha256Sum(r.body), core::Sha256Sum(kPayload));
       }},
      {"truncate", {.action = Fault::Truncate, .send = 100}, {.timeout = quick}, 200, CURLE_PARTIAL_FILE,
       [](const FetchResult& r) {
         // The header promises 1000 bytes but 100 arrive, which libcurl reports as a partial file.
         EXPECT_EQ(r.headers.at("content-length"), "1000");
         EXPECT_EQ(r.body, kPayload.substr(0, 100));
       }},
      {"stall", {.action = Fault::Stall}, {.timeout = quick}, 0, CURLE_OPERATION_TIMEDOUT,
       [](const FetchResult& r) { EXPECT_EQ(r.body, ""); }},
      {"stall-headers", {.action = Fault::StallHeaders}, {.timeout = quick}, 200, CURLE_OPERATION_TIMEDOUT,
       [](const FetchResult& r) {
         // Here the status and headers arrive before the stall, hence status 200. The plain stall
         // above sends nothing and leaves the status at 0.
         EXPECT_EQ(r.headers.at("content-length"), "1000");
         EXPECT_EQ(r.body, "");
       }},
      {"endless", {.action = Fault::Endless}, {.timeout = std::chrono::seconds(5), .max_bytes = 8 << 20}, 200,
       CURLE_WRITE_ERROR, [](const FetchResult& r) {
         // Fetch appends a chunk before it checks the limit, so the body ends up larger than 8 MiB
         // (8 << 20 = 8388608 bytes). The abort then surfaces as CURLE_WRITE_ERROR.
         EXPECT_GT(r.body.size(), 8u << 20);
         EXPECT_EQ(r.headers.count("content-length"), 0u);
       }},
  };
  std::vector<FaultRule> rules;
  for (const Case& c : cases) {
    FaultRule rule = c.rule;
    rule.path = blob_ + "/" + c.name;  // each fault on a path of its own ...
    // The two status cases keep their own body: one checks its "not found", the other the default
    // text that stands in when no body is set.
    if (c.name != "status" && c.name != "server-error") rule.body = kPayload;
    rules.push_back(rule);
  }
  // Must come last. The paths above all begin with blob_, so this prefix matches them too and
  // would answer for them if it stood first.
  rules.push_back({.prefix = blob_, .action = Fault::WrongBytes});  // ... and the tree's file itself
  auto server = StartServer(rules);
  ASSERT_NE(server, nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchResult r = Fetch(server->Url(blob_ + "/" + c.name), c.fetch);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.curl_code, c.curl_code) << r.error;
    c.check(r);
  }
  FetchResult altered = Fetch(server->Url(blob_));
  EXPECT_EQ(altered.body.size(), kPayload.size());
  EXPECT_NE(altered.body, kPayload);

  auto requests = server->Requests();
  ASSERT_TRUE(requests.has_value()) << requests.error().Message();
  // One request per case, plus the fetch of the tree's file.
  ASSERT_EQ(requests->size(), cases.size() + 1);
  // In request order, which is fixed because the fetches run one after another. "status" comes
  // twice, for the 404 and the 500 case, and the last "wrong_bytes" belongs to the tree's file.
  const char* actions[] = {"status", "status", "redirect", "wrong_bytes", "truncate",
                           "stall", "stall_headers", "endless", "wrong_bytes"};
  for (std::size_t i = 0; i < requests->size(); ++i) EXPECT_EQ(requests->at(i).action, actions[i]) << i;
}

TEST_F(FaultServerTest, RedirectIsFollowedToTheTreesFile) {
  // The rule's path is relative to the server's prefix, but the location is sent to the client as
  // it is and so has to include "/desktop".
  auto server = StartServer({{.path = "/moved", .action = Fault::Redirect, .location = "/desktop" + blob_}});
  ASSERT_NE(server, nullptr);
  FetchResult r = Fetch(server->Url("/moved"), {.follow_redirects = true});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPayload);
  auto requests = server->Requests();
  ASSERT_TRUE(requests.has_value());
  // One Fetch, two requests: the redirect and the one that follows it.
  ASSERT_EQ(requests->size(), 2u);
  EXPECT_EQ(requests->at(0).action, "redirect");
  EXPECT_EQ(requests->at(1).path, "/desktop" + blob_);
  EXPECT_EQ(requests->at(1).action, "serve");
}

// Both rules match blob_ and each may answer once. The first request uses up just the path rule,
// so the prefix rule is still there for the second, and the third falls through to the tree.
TEST_F(FaultServerTest, FirstMatchingRuleAnswersAndCountedRulesRunOut) {
  auto server = StartServer({
      {.path = blob_, .action = Fault::Status, .times = 1, .status = 503},
      {.prefix = "/download/", .action = Fault::WrongBytes, .times = 1},
  });
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Fetch(server->Url(blob_)).status, 503);      // the path rule first
  EXPECT_NE(Fetch(server->Url(blob_)).body, kPayload);   // then the prefix rule
  EXPECT_EQ(Fetch(server->Url(blob_)).body, kPayload);   // then the tree
  EXPECT_EQ(Fetch(server->Url("/list/winbuilds/kestrune/release")).status, 200);
}

TEST_F(FaultServerTest, StalledRequestsDoNotHoldUpOthers) {
  auto server = StartServer({{.path = "/stuck", .action = Fault::Stall}});
  ASSERT_NE(server, nullptr);
  // This timeout is longer than the 10 s of the second fetch, so that fetch can't succeed merely
  // because the stuck client gave up first.
  std::thread stuck([&] { (void)Fetch(server->Url("/stuck"), {.timeout = std::chrono::seconds(30)}); });
  // Without this wait the second fetch could reach the server before the stalled one, and the test
  // would prove nothing.
  ASSERT_TRUE(server->WaitForRequests(1).has_value());
  const auto start = std::chrono::steady_clock::now();
  FetchResult r = Fetch(server->Url(blob_), {.timeout = std::chrono::seconds(10)});
  EXPECT_EQ(r.body, kPayload);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Has to come before the join, which would otherwise wait for the client's 30 s timeout.
  server->Stop();  // cuts the stalled connection
  stuck.join();
}

TEST_F(FaultServerTest, DelayedAnswersAreServedAtTheSameTime) {
  auto server = StartServer({{.prefix = "/download/data/", .delay_ms = 1000}});
  ASSERT_NE(server, nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  // Sized before the threads start, because each thread writes through a reference to its own
  // element.
  std::vector<FetchResult> results(8);
  for (auto& result : results) clients.emplace_back([&] { result = Fetch(server->Url(blob_)); });
  for (auto& client : clients) client.join();
  // Served one by one, eight answers delayed by 1000 ms would take at least 8 s. The limit of 4 s
  // rules that out and leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(8 * 1000 / 2));
  for (const FetchResult& r : results) EXPECT_EQ(r.body, kPayload);
  auto requests = server->Requests();
  ASSERT_TRUE(requests.has_value());
  // All eight requests must have been open at the same moment, which the time limit alone doesn't
  // show.
  EXPECT_EQ(MaxActive(*requests), 8);
}

TEST_F(FaultServerTest, ABadScriptIsReportedAtStart) {
  // A redirect needs a target, so the rule is turned down when the server starts, not when a
  // request meets it.
  auto server = ReleaseServer::Start({.faults = {{.path = "/x", .action = Fault::Redirect}}});
  ASSERT_FALSE(server.has_value());
  EXPECT_NE(server.error().Message().find("redirect without location"), std::string::npos)
      << server.error().Message();
}

}  // namespace
}  // namespace fakes
