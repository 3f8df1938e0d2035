// The in-process I/O statistics registry. The updater creates the
// process-wide registry at start-up and reads or writes nothing in it after.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace iostats {

enum class Action { Read = 1, Write = 2 };
enum class Source { Disk = 3, Network = 4 };

// Bytes per second since the first mark.
class RateMeter {
 public:
  void Mark(std::int64_t bytes);
  [[nodiscard]] double Rate() const;

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point first_{};
  std::int64_t bytes_ = 0;
};

struct Stat {
  RateMeter meter;
  std::atomic<std::int64_t> total_bytes{0};
  std::atomic<std::int64_t> completed_bytes{0};
  std::atomic<std::int64_t> total_files{0};
  std::atomic<std::int64_t> completed_files{0};
};

struct StatGroup {
  Stat disk_write;
  Stat disk_read;
  Stat network_write;
  Stat network_read;
  // The counter of that action and source.
  [[nodiscard]] Stat& Get(Action action, Source source);
};

class IOStats {
 public:
  [[nodiscard]] StatGroup& All() { return all_; }

 private:
  std::shared_mutex mu_;
  StatGroup all_;
  std::map<std::string, std::unique_ptr<StatGroup>> per_tag_;
  std::map<std::string, std::unique_ptr<StatGroup>> per_caller_;
  std::vector<std::function<void()>> callbacks_;
};

// The process-wide registry, created when the program starts (before main
// runs; not to be asked for by another module's start-up). Never fails.
IOStats& Global();

}  // namespace iostats
