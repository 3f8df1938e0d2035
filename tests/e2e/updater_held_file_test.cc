// A file of Current held open by another program while SYSTEM's Maintain
// runs: bob (a standard user) holds it for reading and writing without
// sharing delete, as a scanner, an indexer or a preview pane does, through
// `zarvo-machine hold`, and the maintenance does not shut his program down.
// 26.8.7.1 is installed with extra.dll and changed.dll in Current; 26.8.7.2
// drops extra.dll and changes changed.dll and four other files. Whichever of
// the two is held, the first run brings Current.json to 26.8.7.2 and no file
// of 26.8.7.1 is ever downloaded again; once the file is released, Current
// is 26.8.7.2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "release-fixture/client_build.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/sha256.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"

extern char** environ;

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

const core::Version kFirst{26, 8, 7, 1};
const core::Version kSecond{26, 8, 7, 2};

// `zarvo-machine hold` holding a file of the machine while it lives.
class Holder {
 public:
  // Starts the tool and waits until it holds the file; Held() says whether
  // it does.
  Holder(const stdfs::path& root, const std::string& path, const std::vector<std::string>& options) {
    std::vector<std::string> args = {ZARVO_MACHINE_TOOL, "hold", root.string(), path};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // Its first line says it holds the file (a wide limit: the machine may
    // be loaded); an end of output says it could not.
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 60'000) == 1) {
      char buffer[256];
      const ssize_t n = ::read(out[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    held_ = line == "held " + path + "\n";
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  [[nodiscard]] bool Held() const { return held_; }

  // Closes the tool's input: it lets the file go and ends.
  void Release() {
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(std::exchange(pid_, -1), &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool held_ = false;
};

class HeldFile : public testing_support::UpdaterReleaseTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Install(kFirst, {{"extra.dll", "extra 26.8.7.1"}, {"changed.dll", "changed 26.8.7.1"}}));
    ASSERT_EQ(CurrentFiles().count("extra.dll"), 1u);
  }

  // The files of `build` that Current holds with another content (or not at
  // all), by key.
  [[nodiscard]] std::set<std::string> Differing(const core::BuildRepr& build) const {
    std::set<std::string> out;
    const auto files = CurrentFiles();
    for (const auto& f : *build.files) {
      std::string key = f.path.empty() ? f.file_name : f.path.substr(1) + "/" + f.file_name;
      for (char& c : key) c = c == '\\' ? '/' : c;
      const auto found = files.find(key);
      if (found == files.end() || core::Sha256Sum(found->second) != f.sha256) out.insert(key);
    }
    return out;
  }

  // How many requests the server has had so far.
  [[nodiscard]] std::size_t RequestCount() const {
    auto requests = release_.Server().Requests();
    EXPECT_TRUE(requests) << requests.error().Message();
    return requests ? requests->size() : 0;
  }

  // The server's downloads, after its first `after` requests, of a file of
  // 26.8.7.1 that 26.8.7.2 does not have.
  [[nodiscard]] std::vector<std::string> OldFileDownloads(const core::BuildRepr& second, std::size_t after) const {
    std::set<std::string> old_only;
    for (const auto& f : *installed_.files) old_only.insert(f.sha256);
    for (const auto& f : *second.files) old_only.erase(f.sha256);
    std::vector<std::string> out;
    auto requests = release_.Server().Requests();
    EXPECT_TRUE(requests) << requests.error().Message();
    if (!requests) return out;
    for (std::size_t i = after; i < requests->size(); ++i) {
      const auto& request = (*requests)[i];
      const auto slash = request.path.rfind('/');
      const bool download = request.path.find("/download/data/") != std::string::npos;
      if (download && old_only.contains(request.path.substr(slash + 1))) {
        out.push_back(request.path);
      }
    }
    return out;
  }
};

TEST_P(HeldFile, UpdateLandsWhileTheFileIsHeldAndNoOldFileIsFetchedAgain) {
  const std::string held = GetParam();
  const core::BuildRepr second = release_.Publish(kSecond, {{"changed.dll", "changed 26.8.7.2"}});
  ASSERT_EQ(Differing(second).size(), 5u) << "26.8.7.2 changes five files";
  const std::size_t installed = RequestCount();

  Holder holder(machine_.Machine().Root(), machine_.Paths().current + "\\" + held,
                {"--as", "bob", "--access", "read,write", "--share", "read,write"});
  ASSERT_TRUE(holder.Held());
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(::testing::Message() << "held run " << run);
    EXPECT_EQ(Maintain(), 0) << ::testing::PrintToString(machine_.LogLines());
    EXPECT_EQ(CurrentJson().version, kSecond);
    EXPECT_EQ(testing_support::HostFile(machine_.Machine().Host(machine_.Paths().current + "\\" + held)),
              held == "extra.dll" ? "extra 26.8.7.1" : "changed 26.8.7.1")
        << "the held file stays as it is";
    const auto differing = Differing(second);
    EXPECT_TRUE(differing.empty() || differing == std::set<std::string>{held}) << ::testing::PrintToString(differing);
    EXPECT_EQ(OldFileDownloads(second, installed), std::vector<std::string>{});
  }

  holder.Release();
  EXPECT_EQ(Maintain(), 0) << ::testing::PrintToString(machine_.LogLines());
  EXPECT_EQ(CurrentJson().version, kSecond);
  EXPECT_EQ(Differing(second), std::set<std::string>{});
  EXPECT_EQ(releasefixture::ReadStamp(machine_.Machine().Host(machine_.Paths().current_exe)), kSecond);
  EXPECT_EQ(OldFileDownloads(second, installed), std::vector<std::string>{});
}

// The file the build drops, and one it changes.
INSTANTIATE_TEST_SUITE_P(DroppedOrChanged, HeldFile, ::testing::Values("extra.dll", "changed.dll"),
                         [](const auto& info) {
                           const std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
