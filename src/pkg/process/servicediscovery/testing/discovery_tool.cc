// Test helper run on a simulated machine: writes a discovery key as the
// updater would.
//
//   servicediscovery_tool <result file> set-root <folder>
//   servicediscovery_tool <result file> set-for-user <sid> <user name> <folder>
//
// Writes "ok" or the error's text to the result file (a host path) and exits
// with 0 or 1.
#include <fstream>
#include <string>
#include <vector>

#include "pkg/process/servicediscovery/servicediscovery.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return 2;
  errors::Status status = errors::Fail(errors::Error("usage"));
  if (args[1] == "set-root" && args.size() == 3) {
    status = servicediscovery::SetRegistryRoot(args[2]);
  } else if (args[1] == "set-for-user" && args.size() == 5) {
    status = servicediscovery::SetForUser(args[2], args[3], args[4]);
  }
  std::ofstream(args[0]) << (status ? std::string("ok") : status.error().Message());
  return status ? 0 : 1;
}
