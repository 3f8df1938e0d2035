// A stand-in program: records how it was called, then waits and exits as told.
//
//   fake_process [--sleep-ms N | --sleep-forever] [--exit N] [other arguments]
//
// Each run appends one JSON line to "<its own image>.calls.jsonl": the
// arguments after the program name, the identity and Windows environment
// variables it received, and its host working folder. Every argument is
// recorded, options included.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kRecordedVariables[] = {
    "ZARVO_MACHINE", "ZARVO_SID",  "ZARVO_ELEVATED", "ZARVO_SESSION", "ZARVO_SERVICE", "USERPROFILE",
    "APPDATA",       "LOCALAPPDATA", "ProgramData",  "TEMP",          "TMP",           "SystemRoot",
    "USERNAME",      "COMPUTERNAME", "HOME",         "HOMEDRIVE",     "HOMEPATH"};

void Record(const std::vector<std::string>& args) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  nlohmann::ordered_json line;
  line["pid"] = ::getpid();
  line["args"] = args;
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  for (const char* name : kRecordedVariables) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  line["env"] = env;
  line["cwd"] = std::filesystem::current_path(ec).string();
  std::ofstream(exe.string() + ".calls.jsonl", std::ios::app) << line.dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Record(args);
  int exit_code = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--sleep-forever") {
      while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (args[i] == "--sleep-ms" && i + 1 < args.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[++i].c_str())));
    } else if (args[i] == "--exit" && i + 1 < args.size()) {
      exit_code = std::atoi(args[++i].c_str());
    }
  }
  return exit_code;
}
