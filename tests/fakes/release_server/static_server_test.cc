// The stand-in release server serving a published tree over real HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/release_server/http_fetch.h"
#include "fakes/release_server/release_server.h"
#include "release-fixture/publish.h"
#include "release-fixture/tree.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/sha256.h"

namespace fakes {
namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

// A TCP connection to the server for what libcurl will not send.
class RawConnection {
 public:
  // A failed connect is not reported here but kept in connected_, which makes Send return false.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // INADDR_LOOPBACK is in host byte order, so it needs converting just like the port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool Send(std::string_view text) const {
    // MSG_NOSIGNAL turns a closed peer into a false result; otherwise SIGPIPE would end the whole
    // test program. A partial send counts as failure too.
    return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything that arrives until `done` says enough, the peer closes or 3 s pass.
  template <typename Done>
  [[nodiscard]] std::string Receive(Done done) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // done gets all the text so far, at first an empty string, so a marker split over two reads is
    // still found.
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in slices of 100 ms brings the loop back to the deadline check even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test its own folder, with the sources of builds in dir_ and the served tree below it
// in tree_. Tests write sources with Write, turn them into a tree with Publish and serve that with
// StartServer. The server is a local of the test body, so it has stopped before TearDown deletes
// the folder.
class StaticServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (stdfs::temp_directory_path() / "release-static-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    tree_ = dir_ / "tree";
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Paths are relative to dir_, not to the tree, so a file written here is served only once it is
  // published. The stream is a temporary that closes at the end of its statement, so the content
  // is on disk on return.
  void Write(const stdfs::path& relative, std::string_view content) const {
    stdfs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  // A failure is recorded without ending the test, and an empty build is returned so the caller
  // can go on.
  core::BuildRepr Publish(std::string_view folder, core::Version version) const {
    auto build = releasefixture::PublishBuild(tree_, dir_ / folder, {"kestrune", "release", version, ""});
    EXPECT_TRUE(build.has_value()) << build.error().Message();
    return build.value_or(core::BuildRepr{});
  }
  // Replaces any tree in the options with the fixture's. A failed start is recorded and gives
  // nullptr, so each test has to assert on the result before using it.
  std::unique_ptr<ReleaseServer> StartServer(ServerOptions options) const {
    options.tree = tree_;
    auto server = ReleaseServer::Start(options);
    EXPECT_TRUE(server.has_value()) << server.error().Message();
    return server ? std::move(*server) : nullptr;
  }

  stdfs::path dir_;
  stdfs::path tree_;
};

// Goes through what an updater does: read the build list, then fetch each file by its SHA-256. The
// two builds differ only in ZarvoApp.exe; the extension has the same bytes in both.
TEST_F(StaticServerTest, ServesPublishedManifestsAndContentBelowThePrefix) {
  Write("v1/ZarvoApp.exe", "app one");
  Write("v1/shellext/zarvoext.dll", "extension");
  Write("v2/ZarvoApp.exe", "app two");
  Write("v2/shellext/zarvoext.dll", "extension");
  Write("boot/Setup.exe", "bootstrapper");
  const core::BuildRepr v1 = Publish("v1", {1, 0, 0, 1});
  auto boot = releasefixture::PublishBootstrapper(
      tree_, {{"kestrune", "release", {27, 0, 0, 1}, ""}, {dir_ / "boot/Setup.exe"}, 1, 1});
  ASSERT_TRUE(boot.has_value());
  auto server = StartServer({.prefix = "/desktop"});
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->BaseUrl(), fmt::format("http://127.0.0.1:{}/desktop", server->Port()));

  // Only the requests made with these options carry this user agent, which the check of the first
  // recorded request relies on.
  const FetchOptions as_updater{.user_agent = "Kestrune v26.8.6.1"};
  FetchResult list = Fetch(server->Url("/list/winbuilds/kestrune/release"), as_updater);
  ASSERT_EQ(list.curl_code, 0) << list.error;
  ASSERT_EQ(list.status, 200);
  core::BuildRepr served;
  ASSERT_TRUE(core::ReadJson(list.body, served).has_value());
  EXPECT_EQ(served, v1);

  for (const core::FileRepr& file : *v1.files) {
    FetchResult content = Fetch(server->Url("/download/data/" + file.sha256), as_updater);
    EXPECT_EQ(content.status, 200);
    // Size and digest are checked against the manifest that Publish returned, so the served bytes
    // are tied to the published ones and not merely to the server's own answer.
    EXPECT_EQ(static_cast<std::int64_t>(content.body.size()), file.size);
    EXPECT_EQ(core::Sha256Sum(content.body), file.sha256);
  }

  core::BootstrapperRepr bootstrapper;
  ASSERT_TRUE(bootstrapper.Load(Fetch(server->Url("/list/bootstrappers/kestrune/release")).body).has_value());
  EXPECT_EQ(bootstrapper, *boot);

  // The tree is live: a build published while the server runs is served next.
  const core::BuildRepr v2 = Publish("v2", {1, 0, 0, 2});
  ASSERT_TRUE(core::ReadJson(Fetch(server->Url("/list/winbuilds/kestrune/release")).body, served).has_value());
  EXPECT_EQ(served, v2);

  // No waiting is needed: a request is recorded before it is answered, and each Fetch above has
  // returned.
  auto requests = server->Requests();
  ASSERT_TRUE(requests.has_value()) << requests.error().Message();
  // One build list, the two files of v1, the bootstrapper list, and the build list again after v2
  // make five.
  ASSERT_EQ(requests->size(), 5u);
  EXPECT_EQ(requests->front().method, "GET");
  EXPECT_EQ(requests->front().path, "/desktop/list/winbuilds/kestrune/release");
  EXPECT_EQ(requests->front().headers.at("user-agent"), "Kestrune v26.8.6.1");
  // Index 1 is the first content request because the fetches ran one after another, in the order
  // of v1.files.
  EXPECT_EQ(requests->at(1).path, "/desktop/download/data/" + v1.files->at(0).sha256);
}

// Uses raw connections because libcurl resolves ".." segments itself before sending, so the server
// would never see them.
TEST_F(StaticServerTest, AnswersNotFoundForAnythingButTheTreesFiles) {
  Write("v1/app.exe", "app");
  Publish("v1", {1, 0, 0, 0});
  // This lands beside the tree, where both ".." paths would lead if they were followed:
  // tree/../secret and tree/download/../../secret are the same file.
  Write("secret", "outside the tree");
  auto server = StartServer({.prefix = "/desktop"});
  ASSERT_NE(server, nullptr);

  // Besides the ".." paths, these cover a digest that was not published, a published path without
  // the prefix, a channel with no build, and a directory.
  for (const char* path : {"/desktop/download/data/0000000000000000000000000000000000000000000000000000000000000000",
                           "/list/winbuilds/kestrune/release", "/desktop/list/winbuilds/kestrune/beta",
                           "/desktop/list/winbuilds", "/desktop/../secret", "/desktop/download/../../secret"}) {
    RawConnection c(server->Port());
    ASSERT_TRUE(c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", path)));
    // Stops at the end of the expected body, because a connection that is kept open would
    // otherwise cost the full 3 s for each path.
    const std::string answer = c.Receive([](const std::string& got) { return got.ends_with("not found"); });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 ")) << path << "\n" << answer;
    // Checked apart from the status, so that a 404 carrying the file's content would fail as well.
    EXPECT_EQ(answer.find("outside the tree"), std::string::npos) << path;
  }
}

TEST_F(StaticServerTest, ServesOthersWhileAConnectionHangsAndKeepsConnectionsAlive) {
  Write("v1/app.exe", "app");
  const core::BuildRepr v1 = Publish("v1", {1, 0, 0, 0});
  auto server = StartServer({});
  ASSERT_NE(server, nullptr);

  // Stays open until the test ends, so the server holds an unfinished request during all that
  // follows.
  RawConnection hanging(server->Port());
  ASSERT_TRUE(hanging.Send("GET /list/winbuilds/kestrune/rel"));  // never finished
  // The short limit makes a server that handles one connection at a time fail here with a timeout.
  FetchResult other = Fetch(server->Url("/list/winbuilds/kestrune/release"), {.timeout = std::chrono::seconds(2)});
  EXPECT_EQ(other.curl_code, 0) << other.error;
  EXPECT_EQ(other.status, 200);

  // Two requests on one connection get two answers.
  RawConnection reused(server->Port());
  // HTTP/1.1 keeps connections open by default, so no Connection header is needed.
  const std::string request = "GET /download/data/" + v1.files->at(0).sha256 + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Both requests go out in one send, so the second is normally already waiting while the first is
  // answered.
  ASSERT_TRUE(reused.Send(request + request));
  // The blank line followed by "app" is the end of one complete answer, so two of them mean that
  // both bodies arrived.
  const std::string answers = reused.Receive([](const std::string& got) { return Count(got, "\r\n\r\napp") == 2; });
  EXPECT_EQ(Count(answers, "HTTP/1.1 200 OK"), 2u) << answers;
}

TEST_F(StaticServerTest, GzipsAnswersForClientsThatAcceptIt) {
  // A long run of one letter compresses to far less than 10000 bytes, which the length check below
  // depends on.
  Write("v1/app.exe", std::string(10000, 'z'));
  const core::BuildRepr v1 = Publish("v1", {1, 0, 0, 0});
  auto server = StartServer({.gzip = true});
  ASSERT_NE(server, nullptr);

  FetchResult zipped = Fetch(server->Url("/download/data/" + v1.files->at(0).sha256), {.accept_gzip = true});
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.headers["content-encoding"], "gzip");
  // The header gives the compressed size on the wire, while body has already been unpacked by
  // libcurl. If the header were absent, operator[] would yield an empty string and stoll would
  // throw, failing the test.
  EXPECT_LT(std::stoll(zipped.headers["content-length"]), 10000);
  EXPECT_EQ(zipped.body, std::string(10000, 'z'));

  // The same server must answer uncompressed when the client does not ask for gzip. count is used
  // here because operator[] would insert the missing name.
  FetchResult plain = Fetch(server->Url("/download/data/" + v1.files->at(0).sha256));
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_EQ(plain.body, std::string(10000, 'z'));
}

}  // namespace
}  // namespace fakes
