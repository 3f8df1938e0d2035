// A program run through the service wrapper, for the wrapper's tests.
//
//   svcrun_probe [--fail-init] [--fail-start] [--fail-stop]
//
// Appends one JSON line per event to "<its own image>.calls.jsonl": "init"
// (whether it runs as a service, the working folder), "start", "stop", and
// "run" with the wrapper's result ("ok" or the error text). The --fail-*
// options make that step fail with the error "<step> failed". Exits with 0.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/svcrun.h"

namespace {

std::mutex record_mutex;

void Record(const nlohmann::ordered_json& line) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::lock_guard lock(record_mutex);
  std::ofstream(exe.string() + ".calls.jsonl", std::ios::app) << line.dump() << "\n";
}

class Probe : public platform::service::Program {
 public:
  explicit Probe(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
      fail_init_ = fail_init_ || arg == "--fail-init";
      fail_start_ = fail_start_ || arg == "--fail-start";
      fail_stop_ = fail_stop_ || arg == "--fail-stop";
    }
  }

  errors::Status Init(const platform::service::Environment& env) override {
    std::error_code ec;
    Record({{"event", "init"}, {"service", env.is_service}, {"cwd", std::filesystem::current_path(ec).string()}});
    return Step("init", fail_init_);
  }
  errors::Status Start() override {
    start_thread_ = ::gettid();
    Record({{"event", "start"}});
    return Step("start", fail_start_);
  }
  errors::Status Stop() override {
    Record({{"event", "stop"}, {"same_thread", ::gettid() == start_thread_}});
    return Step("stop", fail_stop_);
  }

 private:
  static errors::Status Step(std::string_view step, bool fail) {
    if (fail) return errors::Failf("{} failed", step);
    return {};
  }

  bool fail_init_ = false;
  bool fail_start_ = false;
  bool fail_stop_ = false;
  pid_t start_thread_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Probe probe(std::vector<std::string>(argv + 1, argv + argc));
  auto result = platform::service::Run(probe, "SvcrunProbe");
  Record({{"event", "run"}, {"result", result ? std::string("ok") : result.error().Message()}});
  return 0;
}
