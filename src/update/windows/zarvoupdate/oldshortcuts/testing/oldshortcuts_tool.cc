// Test helper run on a simulated machine as the updater (installed under the
// brand's updater name, so that the running updater is known):
//
//   oldshortcuts_tool <result file> <brand id> <older client's executable>
//                     [--hold <point> <path> <signal folder>]
//
// Lists the machine's users, captures the shortcuts (LoadShortcuts) and puts
// them back (RestoreShortcuts) as the migration does around the uninstaller,
// held where the test asks (testing/tool_hold.h).
// Writes one JSON object to the result file (a host path): "captured" (each
// capture's String) and "log" (the lines logged by the two calls). Exits with
// 0, 1 when the brand or the users cannot be loaded, 2 on bad usage.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/tool_hold.h"
#include "testing/tool_result.h"
#include "update/windows/zarvoupdate/oldshortcuts/oldshortcuts.h"
#include "update/windows/zarvoupdate/reg/allusers.h"
#include "whitelabels/config.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  testing_support::InstallHoldFromArgs(args);
  if (args.size() != 3) return 2;
  auto config = whitelabels::LoadWhitelabelConfig(args[1]);
  if (!config) return 1;
  const whitelabels::Whitelabel brand(std::move(*config));
  const auto old = brand.OldAppConfig();
  auto users = reg::GetAllUsers();
  if (!old || !users) return 1;
  auto old_exe = localpath::NewFromPublicString(args[2]);
  if (!old_exe) return 2;

  const testing_support::CapturedLog log;
  auto captured = oldshortcuts::LoadShortcuts(brand, *old, *old_exe, *users);
  nlohmann::ordered_json strings = nlohmann::ordered_json::array();
  for (const auto& shortcut : captured) strings.push_back(nlohmann::ordered_json::parse(shortcut.String()));
  oldshortcuts::RestoreShortcuts(brand, *old, std::move(captured), *old_exe);
  testing_support::WriteResult(args[0].c_str(), {{"captured", strings}, {"log", log.Lines()}});
  return 0;
}
