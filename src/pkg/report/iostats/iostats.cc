/*
 * Measures average throughput under a mutex, and picks one of four counters by action and source
 * for the process-wide statistics object.
 */
#include "pkg/report/iostats/iostats.h"

namespace iostats {

void RateMeter::Mark(std::int64_t bytes) {
  std::lock_guard lock(mu_);
  if (bytes_ == 0 && first_ == std::chrono::steady_clock::time_point{}) first_ = std::chrono::steady_clock::now();
  bytes_ += bytes;
}

// The average runs from the first Mark to now, idle time included: 4000 bytes, two seconds after
// the first Mark, give 2000.
double RateMeter::Rate() const {
  std::lock_guard lock(mu_);
  if (first_ == std::chrono::steady_clock::time_point{}) return 0;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - first_;
  return elapsed.count() > 0 ? static_cast<double>(bytes_) / elapsed.count() : 0;
}

Stat& StatGroup::Get(Action action, Source source) {
  if (source == Source::Disk) return action == Action::Read ? disk_read : disk_write;
  return action == Action::Read ? network_read : network_write;
}

namespace {

// The process-wide registry, made when the program starts; lives until exit.
IOStats* const kGlobal = new IOStats();

}  // namespace

IOStats& Global() { return *kGlobal; }

}  // namespace iostats
