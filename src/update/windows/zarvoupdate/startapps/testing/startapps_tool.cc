// Test helper run on a simulated machine, where the updater's install root is
// the folder of the running program:
//
//   startapps_tool <result file> launch-for-users   loads apps.txt, starts its entries
//   startapps_tool <result file> do-launch <0|1> [<event server address>]
//                                                   DoLaunch without or with the window
//
// Writes one JSON object to the result file (a host path): "error" (the
// error's text, "" on success) and "log" (the lines logged meanwhile).
// Exits with 0, 1 on error, 2 on bad usage.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/network/httputil/client.h"
#include "pkg/report/remotestats/remotestats.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/launch/events.h"
#include "update/windows/zarvoupdate/startapps/startapps.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "whitelabels/current.h"
#include "testing/tool_result.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view mode = argv[2];
  const testing_support::CapturedLog log;
  const auto& brand = whitelabels::CurrentConfig();
  tasks::InitTaskRoot(brand);

  errors::Status status;
  if (mode == "launch-for-users") {
    auto apps = application::Load(brand);
    if (apps) {
      startapps::LaunchForUsers(*apps);
    } else {
      status = errors::Fail(apps.error());
    }
  } else if (mode == "do-launch" && (argc == 4 || argc == 5)) {
    if (argc == 5) {
      remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", argv[4]};
      launch::events::SetTemplate(remotestats::Stats::New(values, httputil::NewHttpClient()));
    }
    status = startapps::DoLaunch(std::string_view(argv[3]) == "1");
  } else {
    return 2;
  }
  nlohmann::ordered_json result = {{"error", status ? "" : status.error().Message()}, {"log", log.Lines()}};
  testing_support::WriteResult(argv[1], result);
  return status ? 0 : 1;
}
