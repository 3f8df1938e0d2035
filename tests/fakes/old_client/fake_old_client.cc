// The stand-in of the older client's program and of its setup helper: records
// how it was called ("<its own host image>.calls.jsonl") and runs until it is
// terminated.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "call_record.h"

int main(int argc, char** argv) {
  fakes::AppendCallRecord(fakes::CallRecord(std::vector<std::string>(argv + 1, argv + argc)));
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
