// Test helper run on a simulated machine, where the updater's own path is
// known: lists the machine's users as the updater does.
//
//   reg_allusers_tool <result file>
//
// Writes one JSON object to the result file (a host path): "users" (the
// records, in their JSON form), "error" (the error's text, "" on success)
// and "log" (the lines logged meanwhile). Exits with 0, or 1 on error.
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/reg/allusers.h"
#include "update/windows/zarvoupdate/users/json.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  nlohmann::ordered_json result = {{"users", nlohmann::ordered_json::array()}, {"error", ""}};
  auto log = std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::array());
  logger::SetPrefix([] { return std::string(); });
  logger::SetSink([log](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    log->push_back(std::string(line));
  });
  auto all = reg::GetAllUsers();
  if (all) {
    for (const auto& user : *all) result["users"].push_back(user);
  } else {
    result["error"] = all.error().Message();
  }
  result["log"] = *log;
  std::ofstream(argv[1]) << result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return all ? 0 : 1;
}
