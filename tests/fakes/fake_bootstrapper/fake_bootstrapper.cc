// A stand-in of the updater's bootstrapper (its installer): records how it was
// called and, like the real one, installs a newer updater over the old one.
//
// Environment:
//   FAKE_BOOTSTRAPPER_CALLS   host file; each run appends one JSON line:
//                             {"args": [...], "sid", "elevated", "session",
//                              "image": <own Windows path>,
//                              "marker": <content of FAKE_BOOTSTRAPPER_MARKER or null>}
//                             (default: "<own host image>.calls.jsonl")
//   FAKE_BOOTSTRAPPER_MARKER  Windows path of a file whose content is recorded
//   FAKE_BOOTSTRAPPER_NEW     Windows path of the newer updater
//   FAKE_BOOTSTRAPPER_TARGET  Windows path it is copied over (the installed updater)
//   FAKE_BOOTSTRAPPER_EXIT    exit code (default 0); a failing install
//                             (non-zero) leaves the installed updater alone
// A copy that fails is written to standard error and ends the run with 1603.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_record.h"
#include "platform/process.h"
#include "simcontrol/machine.h"

namespace {

constexpr int kInstallFailure = 1603;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

nlohmann::json ReadMarker() {
  const std::string marker = Env("FAKE_BOOTSTRAPPER_MARKER");
  if (marker.empty()) return nullptr;
  auto host = platform::machine::ToHost(marker);
  if (!host) return nullptr;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return nullptr;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Record(const std::vector<std::string>& args) {
  auto line = fakes::CallRecord(args);
  auto image = platform::process::GetModuleFileName();
  line["image"] = image ? *image : std::string();
  line["marker"] = ReadMarker();
  fakes::AppendCallRecord(line, Env("FAKE_BOOTSTRAPPER_CALLS"));
}

// Copies the newer updater over the installed one; false on failure.
bool Install() {
  const std::string from = Env("FAKE_BOOTSTRAPPER_NEW");
  const std::string to = Env("FAKE_BOOTSTRAPPER_TARGET");
  if (from.empty() || to.empty()) return true;
  auto host_from = platform::machine::ToHost(from);
  auto host_to = platform::machine::ToHost(to);
  if (!host_from || !host_to) {
    std::fprintf(stderr, "fake_bootstrapper: path off the machine\n");
    return false;
  }
  std::error_code ec;
  std::filesystem::copy_file(*host_from, *host_to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "fake_bootstrapper: %s\n", ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Record(std::vector<std::string>(argv + 1, argv + argc));
  const int exit_code = std::atoi(Env("FAKE_BOOTSTRAPPER_EXIT").c_str());
  if (exit_code != 0) return exit_code;
  return Install() ? 0 : kInstallFailure;
}
