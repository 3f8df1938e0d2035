// A test program: placed on a simulated machine's drive as the updater, it
// runs one launch operation and reports its error and log lines as JSON.
//
//   launch_probe <host report file> [--events <server address>] [--lose-exit-codes]
//                <operation> [operands...]
//
// --lose-exit-codes: the host reaps this program's children itself (SIGCHLD
// ignored), so the exit codes of the programs it waits for cannot be read.
//
// Operations: launch-app true|false, unadmin <exe> <args...>,
// current <exe> <args...>, admin <exe> <args...>, exec-update <bootstrapper>,
// restart-explorer, tokens (IsSystem and IsRunningAsAdmin).
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "update/windows/zarvoupdate/launch/events.h"
#include "update/windows/zarvoupdate/launch/launch.h"

namespace {

localpath::LPath Path(const std::string& text) { return localpath::NewFromAbsolute(text); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return 2;
  const std::string report = args[0];
  std::size_t next = 1;
  if (args[next] == "--events" && args.size() > next + 2) {
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", args[next + 1]};
    launch::events::SetTemplate(
        remotestats::Stats::New(values, httputil::NewHttpClient(), std::chrono::seconds(5)));
    next += 2;
  }
  if (args[next] == "--lose-exit-codes" && args.size() > next + 1) {
    std::signal(SIGCHLD, SIG_IGN);
    ++next;
  }
  const std::string op = args[next++];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());

  logger::Capture capture;
  nlohmann::ordered_json out;
  errors::Status status;
  if (op == "launch-app" && rest.size() == 1) {
    status = launch::LaunchApplication(rest[0] == "true");
  } else if ((op == "unadmin" || op == "current" || op == "admin") && !rest.empty()) {
    std::vector<std::string> operands(rest.begin() + 1, rest.end());
    if (op == "unadmin") status = launch::RunAsUnAdmin(Path(rest[0]), operands);
    if (op == "admin") status = launch::RunAsAdmin(Path(rest[0]), operands);
    if (op == "current") status = launch::RunAsCurrent(Path(rest[0]), operands);
  } else if (op == "exec-update" && rest.size() == 1) {
    status = launch::ExecZarvoUpdateUpdate(Path(rest[0]));
  } else if (op == "restart-explorer") {
    status = launch::DoRestartExplorer();
  } else if (op == "tokens") {
    out["isSystem"] = launch::IsSystem();
    out["isRunningAsAdmin"] = launch::IsRunningAsAdmin();
  } else {
    return 2;
  }
  out["error"] = status ? std::string() : status.error().Message();
  out["code"] = status ? 0 : status.error().Code().value_or(0);
  out["log"] = capture.Lines();
  std::ofstream(report) << out.dump() << "\n";
  return 0;
}
