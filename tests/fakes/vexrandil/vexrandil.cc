// The stand-in of the Explorer restarter Vexrandil.exe: records how it was
// called and exits with 0, or with the number written in
// "<its own host image>.exitcode" when that file exists.
#include <fstream>
#include <string>
#include <vector>

#include "call_record.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fakes::AppendCallRecord(fakes::CallRecord(args));
  int code = 0;
  std::ifstream in(fakes::BesideSelf("exitcode"));
  if (in) in >> code;
  return code;
}
