// Processes that hold a named mutex on a scratch machine (the mutex_probe
// program), for the tests of named mutexes and of those who use them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "simcontrol/process.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace testing_support {

class MutexProbes {
 public:
  // A running probe: it keeps what it took until Release.
  struct Probe {
    platform::process::ProcessInformation process;
    std::filesystem::path events;
    std::filesystem::path release;

    // Tells it to release the mutex and end.
    void Release() const { std::ofstream(release).put('x'); }
    // The value of its first event named `key` ("create", "existed", "wait",
    // "wait_failed", "release").
    [[nodiscard]] std::optional<nlohmann::json> Event(const std::string& key) const {
      for (const auto& line : ReadJsonLines(events)) {
        if (line.contains(key)) return line[key];
      }
      return std::nullopt;
    }
  };

  // `program`: the host's mutex_probe, copied onto the machine.
  MutexProbes(const ScratchMachine& machine, const std::filesystem::path& program) : machine_(&machine) {
    machine.InstallProgram(program, kProbe);
  }

  // Starts a probe as `who` on `name` with mutex_probe's `extra` options;
  // returns once it has written `until_event` (by default: its wait's result).
  Probe Start(const platform::process::ProcessIdentity& who, const std::string& name,
              std::vector<std::string> extra = {}, const std::string& until_event = "wait") {
    const auto id = std::to_string(count_++);
    const auto& root = machine_->Root();
    Probe probe{{}, root / ("probe-" + id + ".jsonl"), root / ("release-" + id)};
    std::vector<std::string> args{kProbe, name, probe.events.string(), "--until", probe.release.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    namespace proc = platform::process;
    auto started = proc::StartProcessAs(root, who, kProbe, proc::BuildCommandLine(args));
    if (!started) throw std::runtime_error(started.error().Message());
    probe.process = std::move(*started);
    if (!WaitFor([&] { return probe.Event(until_event).has_value(); }, std::chrono::seconds(20))) {
      throw std::runtime_error("the probe wrote no \"" + until_event + "\"");
    }
    return probe;
  }

 private:
  static constexpr const char* kProbe = "C:\\Tools\\mutex_probe.exe";

  const ScratchMachine* machine_;
  int count_ = 0;
};

}  // namespace testing_support
