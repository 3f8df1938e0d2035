// A scratch simulated machine with a stand-in release server, for tests of
// code that downloads builds: publishes host folders as builds, starts the
// server (with faults when asked) and makes a TavrilonClient for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/release_server/release_server.h"
#include "pkg/network/httputil/client.h"
#include "release-fixture/publish.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace client::testing {

inline constexpr const char* kKey = "kestrune";
inline constexpr const char* kChannel = "release";
// The desktop application's executable that every build of the tests holds.
inline constexpr const char* kAppExe = "Zarvo.exe";

// Records what DownloadBuild reported.
class RecordingProgress final : public client::Progress {
 public:
  void OnProgress(std::int64_t bytes) override {
    completed.push_back(bytes);
    thread_ids.push_back(std::this_thread::get_id());
  }
  void SetMax(std::int64_t bytes) override { max = bytes; }
  std::int64_t max = -1;
  std::vector<std::int64_t> completed;
  std::vector<std::thread::id> thread_ids;
  [[nodiscard]] std::int64_t Sum() const {
    std::int64_t s = 0;
    for (auto b : completed) s += b;
    return s;
  }
};

class ReleaseTest : public ::testing::Test {
 public:
  // Files of a build: relative host path ("shellext/x.dll") -> content.
  using Content = std::map<std::string, std::string>;

 protected:
  // The updater downloads into Program Files as SYSTEM.
  ReleaseTest() { machine_.RunAs(platform::machine::kSystemSid, true); }

  // Publishes `content` as version `version` of the channel; returns the build.
  tavrilon::core::BuildRepr Publish(const Content& content, tavrilon::core::Version version) {
    const auto folder = Host() / ("src-" + version.String());
    std::filesystem::remove_all(folder);
    for (const auto& [name, data] : content) {
      std::filesystem::create_directories((folder / name).parent_path());
      std::ofstream(folder / name, std::ios::binary) << data;
    }
    auto build = releasefixture::PublishBuild(Host() / "tree", folder, {kKey, kChannel, version, ""});
    EXPECT_TRUE(build.has_value()) << build.error().Message();
    return build ? *build : tavrilon::core::BuildRepr{};
  }

  // Publishes Setup.exe holding `content` as the bootstrapper of version 9.0.0.0.
  void PublishSetup(const std::string& content) {
    std::filesystem::create_directories(Host() / "boot");
    std::ofstream(Host() / "boot" / "Setup.exe", std::ios::binary) << content;
    releasefixture::BootstrapperRelease release{.release = {kKey, kChannel, {9, 0, 0, 0}, ""},
                                                .files = {Host() / "boot" / "Setup.exe"}};
    auto published = releasefixture::PublishBootstrapper(Host() / "tree", release);
    ASSERT_TRUE(published.has_value()) << published.error().Message();
  }

  // Starts the server over the published tree with `faults`.
  void StartServer(std::vector<fakes::FaultRule> faults = {}) {
    server_.reset();
    auto server =
        fakes::ReleaseServer::Start({.tree = Host() / "tree", .prefix = "/desktop", .faults = std::move(faults)});
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
    client_ = std::make_unique<TavrilonClient>(MakeClient(server_->BaseUrl()));
  }

  // A client of `addr` whose transfers give up after 2 s below 1 KiB/s and
  // whose failure events go to `events` (by default nowhere), for builds
  // whose application executable is `app_exe`.
  static TavrilonClient MakeClient(const std::string& addr, const std::string& events = "http://127.0.0.1:1",
                                   const std::string& app_exe = kAppExe) {
    auto http = httputil::NewHttpClient({.connect_timeout = std::chrono::seconds(2), .low_speed_bytes = 1024,
                                         .low_speed_time = std::chrono::seconds(2)});
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", events};
    auto c = TavrilonClient::New(addr, http, remotestats::Stats::New(values, http, std::chrono::milliseconds(300)),
                                 "Test v1.0.0.0", app_exe);
    c.SetRetryDelay(std::chrono::milliseconds(50));
    return c;
  }

  // The requests for file content the server received so far.
  std::vector<std::string> FileRequests() const {
    std::vector<std::string> out;
    auto requests = server_->Requests();
    EXPECT_TRUE(requests.has_value()) << requests.error().Message();
    if (!requests) return out;
    for (const auto& r : *requests) {
      if (r.path.find("/download/data/") != std::string::npos) out.push_back(r.path);
    }
    return out;
  }

  static tavrilon::core::Channel Channel() {
    tavrilon::core::Channel channel;
    channel.whitelabel.name = kKey;
    channel.name = kChannel;
    return channel;
  }

  std::filesystem::path Host() const { return machine_.Root() / "fixture"; }

  testing_support::ScratchMachine machine_;
  const localpath::LPath datadir_ = localpath::LPath::FromRaw("C:/Program Files/Zarvo/Data");
  std::unique_ptr<fakes::ReleaseServer> server_;
  std::unique_ptr<TavrilonClient> client_;
};

}  // namespace client::testing
