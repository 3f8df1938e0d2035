/*
 * Builds the JSON line for one call of a program and appends it to a file named after the running
 * executable.
 */
#include "call_record.h"

#include <filesystem>
#include <fstream>

#include "platform/identity.h"

namespace fakes {

nlohmann::ordered_json CallRecord(const std::vector<std::string>& args) {
  nlohmann::ordered_json line;
  line["args"] = args;
  if (auto id = platform::CurrentIdentity()) {
    line["sid"] = id->sid;
    line["elevated"] = id->elevated;
    line["session"] = id->session;
  }
  return line;
}

std::string BesideSelf(const std::string& suffix) {
  std::error_code ec;
  // For /tmp/a/tool and "exitcode" the result is /tmp/a/tool.exitcode. A failed lookup gives an
  // empty string, and AppendCallRecord then writes nothing.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string() + "." + suffix;
}

void AppendCallRecord(const nlohmann::ordered_json& line, const std::string& file) {
  auto path = file.empty() ? BesideSelf("calls.jsonl") : file;
  if (!path.empty()) std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

}  // namespace fakes
