// Test helper run on a simulated machine from the updater's install root, as
// the updater runs the uninstallation:
//
//   uninstall_tool <result file>
//
// Runs Uninstall and writes one JSON object to the result file (a host
// path): "log" (the lines logged meanwhile). Exits with 0, 2 on bad usage.
#include <nlohmann/json.hpp>

#include "testing/tool_result.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const testing_support::CapturedLog log;
  tasks::InitTaskRoot(whitelabels::CurrentConfig());
  uninstall::Uninstall();
  testing_support::WriteResult(argv[1], {{"log", log.Lines()}});
  return 0;
}
