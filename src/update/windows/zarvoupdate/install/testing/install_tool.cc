// Test helper placed on a simulated machine as the updater itself, so that
// the install finds its install root and starts "itself" as the updater does:
//
//   install_tool <result file> [options] init-install <attempts>
//   install_tool <result file> [options] do-install ui|noui
//   install_tool <result file> is-installed
//
// Options: --server <address> points the release-server client at a stand-in
// on the loopback; --fatal-ms <n> shortens the wait of a failed install
// before the process ends (30 s); --step-ms <n> sets the pauses between the
// install's steps (10 ms here; 1 s before the older client is stopped is
// 10 ms as well). Events go nowhere (127.0.0.1:1).
//
// Every logged line is appended at once to "<result file>.log", so that the
// lines of an install that ends the process are kept. The result file gets
// one JSON object: "error" ("" on success) and, for is-installed, "version"
// ("" for none). Exits with 0, 1 on error, 2 on bad usage (which is also what
// a start of the updater by the install, with "-maintain" or "-install" in
// place of the result file, gives).
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "testing/tool_result.h"
#include "update/windows/zarvoupdate/install/install.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "whitelabels/current.h"

namespace {

// Appends every logged line to `path`, flushed line by line.
void LogToFile(const std::string& path) {
  auto out = std::make_shared<std::ofstream>(path, std::ios::app);
  logger::SetPrefix([] { return std::string(); });
  logger::SetSink([out](std::string_view line) {
    *out << line;
    if (!line.ends_with('\n')) *out << '\n';
    out->flush();
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || args[0].starts_with("-")) return 2;
  const std::string result_file = args[0];
  std::size_t next = 1;
  std::string server;
  std::chrono::milliseconds fatal{30000};
  std::chrono::milliseconds step{10};
  while (next + 1 < args.size() && args[next].starts_with("--")) {
    if (args[next] == "--server") {
      server = args[next + 1];
    } else if (args[next] == "--fatal-ms") {
      fatal = std::chrono::milliseconds(std::stoll(args[next + 1]));
    } else if (args[next] == "--step-ms") {
      step = std::chrono::milliseconds(std::stoll(args[next + 1]));
    } else {
      return 2;
    }
    next += 2;
  }
  if (next >= args.size()) return 2;
  const std::string op = args[next++];
  const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());

  LogToFile(result_file + ".log");
  tasks::InitTaskRoot(whitelabels::CurrentConfig());
  auto http = httputil::NewHttpClient();
  const remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", "http://127.0.0.1:1"};
  install::InstallEnv env = install::DefaultInstallEnv();
  env.stats = remotestats::Stats::New(values, http, std::chrono::milliseconds(300));
  std::unique_ptr<client::TavrilonClient> tavrilon;
  if (!server.empty()) {
    tavrilon = std::make_unique<client::TavrilonClient>(client::TavrilonClient::New(
        server, http, env.stats, "Test v1.0.0.0", whitelabels::CurrentConfig().WindowsExecutableName()));
    env.tavrilon = tavrilon.get();
  }
  env.waits = {std::chrono::milliseconds(10), step, fatal};

  nlohmann::ordered_json result;
  errors::Status status;
  if (op == "init-install" && operands.size() == 1) {
    status = install::InitInstall(env, std::stoi(operands[0]));
  } else if (op == "do-install" && operands.size() == 1 && (operands[0] == "ui" || operands[0] == "noui")) {
    status = install::DoInstall(env, operands[0] == "ui");
  } else if (op == "is-installed" && operands.empty()) {
    auto version = install::IsInstalled();
    result["version"] = version ? version->String() : "";
  } else {
    return 2;
  }
  result["error"] = status ? "" : status.error().Message();
  testing_support::WriteResult(result_file.c_str(), result);
  return status ? 0 : 1;
}
