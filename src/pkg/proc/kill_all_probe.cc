// A test program: placed on a simulated machine's drive as the updater, it
// runs KillAllZarvoProcesses and writes its error ("" on success) as JSON.
//
//   kill_all_probe <host file>
#include <fstream>

#include <nlohmann/json.hpp>

#include "pkg/proc/proc.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto killed = proc::KillAllZarvoProcesses();
  nlohmann::json out{{"error", killed ? std::string() : killed.error().Message()}};
  std::ofstream(argv[1]) << out.dump() << "\n";
  return 0;
}
