// Test helper placed as the updater in the install root of a simulated
// machine, so that the Autostart task runs it:
//
//   autostart_tool -autostart   OldAutostart with the process-wide environment
//   autostart_tool -maintain    does nothing (the maintenance run it starts)
//
// After -autostart it writes one JSON object to <install root>\autostart-<SID>.json:
// "error" (the error's text, "" on success) and "log" (the lines logged
// meanwhile). Exits with 0, 1 on error, 2 on bad usage.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/path/files/tempfile.h"
#include "testing/tool_result.h"
#include "update/windows/zarvoupdate/autostart/autostart.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "-maintain") return 0;
  if (mode != "-autostart") return 2;

  const testing_support::CapturedLog log;
  const errors::Status status = autostart::OldAutostart();
  const auto user = client::WindowsUser();
  const nlohmann::ordered_json result = {{"error", status ? "" : status.error().Message()}, {"log", log.Lines()}};
  const auto file = executable::GetRootpath({"autostart-" + (user ? user->sid : std::string("unknown")) + ".json"});
  // Written whole (a temporary file, then a rename): the test reads it once it is there.
  const std::string text = result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (!files::ReplaceFile(file, text, 0666)) return 1;
  return status ? 0 : 1;
}
