// Test helper run on a simulated machine from the updater's install root, as
// the updater runs the migration off the older client:
//
//   migration_tool <result file> <SID> [-usr <user>] [--hold <point> <path> <signal folder>]
//
// runs UninstallOldClient for that user, acting for the user -usr gives (as
// the updater's option of that name: users::Encode's text) or else for its
// own account, held where the test asks (testing/tool_hold.h).
// Writes one JSON object to the result file (a host path): "error" (the
// error's text, "" on success) and "log" (the lines logged meanwhile).
// Exits with 0, 1 on error, 2 on bad usage.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/tool_hold.h"
#include "testing/tool_result.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/oldclient/oldclient.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  testing_support::InstallHoldFromArgs(args);
  if (args.size() == 4 && args[2] == "-usr") {
    auto user = users::Decode(args[3]);
    if (!user) return 2;
    client::SetWindowsUser(std::move(*user));
    args.resize(2);
  }
  if (args.size() != 2) return 2;
  const testing_support::CapturedLog log;
  const auto status = oldclient::UninstallOldClient(whitelabels::CurrentConfig(), args[1]);
  nlohmann::ordered_json result = {{"error", status ? "" : status.error().Message()}, {"log", log.Lines()}};
  testing_support::WriteResult(args[0].c_str(), result);
  return status ? 0 : 1;
}
