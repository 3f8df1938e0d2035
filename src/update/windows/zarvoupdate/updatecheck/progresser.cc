/*
 * Turns byte counts into a percentage for a callback; SetMax sets the total before OnProgress adds
 * to the count.
 */
#include "update/windows/zarvoupdate/updatecheck/progresser.h"

namespace updatecheck {

void Progresser::SetMax(std::int64_t bytes) {
  max_.store(bytes);
  progress_.store(0);
}

void Progresser::OnProgress(std::int64_t bytes) {
  progress_.fetch_add(bytes);
  const std::int64_t done = progress_.load();
  const std::int64_t max = max_.load();
  // The result is not capped: 150 bytes of 100 give 150.
  const int percent = max == 0 ? 0 : static_cast<int>(static_cast<double>(done) / static_cast<double>(max) * 100.0);
  if (set_progress_) set_progress_(percent);
}

// The atomic members rule out copying and moving, so this must return a temporary, which is built
// directly in the caller's variable.
Progresser NewProgress(Progresser::Callback set_progress) { return Progresser(std::move(set_progress)); }

}  // namespace updatecheck
