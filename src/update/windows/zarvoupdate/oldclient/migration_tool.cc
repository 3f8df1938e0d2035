// Test helper run on a simulated machine from the updater's install root, as
// the updater runs the migration off the older client:
//
//   migration_tool <result file> <SID>   UninstallOldClient for that user
//
// Writes one JSON object to the result file (a host path): "error" (the
// error's text, "" on success) and "log" (the lines logged meanwhile).
// Exits with 0, 1 on error, 2 on bad usage.
#include <nlohmann/json.hpp>

#include "testing/tool_result.h"
#include "update/windows/zarvoupdate/oldclient/oldclient.h"
#include "whitelabels/current.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const testing_support::CapturedLog log;
  const auto status = oldclient::UninstallOldClient(whitelabels::CurrentConfig(), argv[2]);
  nlohmann::ordered_json result = {{"error", status ? "" : status.error().Message()}, {"log", log.Lines()}};
  testing_support::WriteResult(argv[1], result);
  return status ? 0 : 1;
}
