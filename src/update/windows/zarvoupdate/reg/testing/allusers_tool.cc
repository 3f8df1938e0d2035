// Test helper run on a simulated machine, where the updater's own path is
// known: lists the machine's users as the updater does.
//
//   reg_allusers_tool <result file>
//
// Writes one JSON object to the result file (a host path): "users" (the
// records, in their JSON form), "error" (the error's text, "" on success)
// and "log" (the lines logged meanwhile). Exits with 0, or 1 on error.
#include <string>

#include <nlohmann/json.hpp>

#include "update/windows/zarvoupdate/reg/allusers.h"
#include "update/windows/zarvoupdate/users/json.h"
#include "testing/tool_result.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  nlohmann::ordered_json result = {{"users", nlohmann::ordered_json::array()}, {"error", ""}};
  const testing_support::CapturedLog log;
  auto all = reg::GetAllUsers();
  if (all) {
    for (const auto& user : *all) result["users"].push_back(user);
  } else {
    result["error"] = all.error().Message();
  }
  result["log"] = log.Lines();
  testing_support::WriteResult(argv[1], result);
  return all ? 0 : 1;
}
