// Time on the machine clock: time and daily triggers, the clock's advance
// and what a task's runs look like at a time.
#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler {
namespace internal {
namespace {

using machine::ClockTime;
using std::chrono::milliseconds;

// 86,400,000 milliseconds. Daily triggers step by this fixed length, with no shift for daylight
// saving.
constexpr milliseconds kDay(24LL * 3600 * 1000);

// The random delay of one occurrence: drawn the first time it is asked for, then kept.
milliseconds RandomDelay(RunState& state, const std::string& key, milliseconds range) {
  if (range.count() <= 0) return milliseconds(0);
  auto found = state.random_delays.find(key);
  // The kept value matters: AdvanceClock asks for an occurrence once to find the next time and
  // again to fire it, and a new draw could move it in between.
  if (found != state.random_delays.end()) return milliseconds(found->second);
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Both ends are included, so a delay can be 0 or the full range.
  std::uniform_int_distribution<std::int64_t> draw(0, range.count());
  auto delay = draw(random);
  state.random_delays[key] = delay;
  return milliseconds(delay);
}

// One thing that falls due on the clock.
struct Due {
  ClockTime time;
  int order = 0;  // at one time: time limits, then starts waiting, then triggers
};

}  // namespace

// Returns the trigger's times later than `after` and not later than `until`, sorted, and stops
// looking once `most` are found. Delays drawn on the way are stored in the state, so the caller
// must save it to keep them.
std::vector<ClockTime> Occurrences(RunState& state, const RegisteredTask& task, std::size_t index, ClockTime after,
                                   ClockTime until, std::size_t most) {
  const auto& trigger = task.definition.triggers[index];
  std::vector<ClockTime> times;
  if (!trigger.enabled || (trigger.type != TriggerType::Time && trigger.type != TriggerType::Daily)) return times;
  auto start = ParseBoundary(trigger.start_boundary);
  if (!start) return times;
  std::optional<ClockTime> end;
  if (!trigger.end_boundary.empty()) {
    if (auto parsed = ParseBoundary(trigger.end_boundary)) end = *parsed;
  }
  const milliseconds range = DurationOf(trigger.random_delay).value_or(milliseconds(0));
  // An interval below 1 counts as one day; a period of zero would divide by zero below and never
  // move the loop on.
  const milliseconds period = kDay * std::max(1, trigger.days_interval);
  // Occurrences from the earliest whose delayed time can lie after `after`.
  std::int64_t first = 0;
  // With a start at hour 0, a period of 24 h, a range of 30 h and `after` at hour 73, first is (73
  // - 30) / 24 = 1. Beginning at 73 / 24 = 3 would miss the occurrence of hour 48, which can be
  // delayed up to hour 78.
  if (trigger.type == TriggerType::Daily && after - range > *start) first = (after - range - *start) / period;
  for (std::int64_t k = first;; ++k) {
    if (trigger.type == TriggerType::Time && k > 0) break;
    ClockTime base = *start + period * k;
    // Delays are never negative, so no later base can fall in the window. The end boundary limits
    // the undelayed time; the delay may carry a start past it.
    if (base > until || (end && base > *end)) break;
    auto key = fmt::format("{}|{}|{}", task.path, index, base.time_since_epoch().count());
    ClockTime at = base + RandomDelay(state, key, range);
    if (at > after && at <= until) times.push_back(at);
    if (times.size() >= most) break;
  }
  // A range longer than the period can let a later occurrence overtake an earlier one.
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace internal

// Moves the clock forward from one due event to the next instead of in one jump, so each start and
// time limit is handled with the clock at its own time. Returns what fired, failed launches
// included.
Result<std::vector<FireResult>> AdvanceClock(const std::filesystem::path& root, std::chrono::milliseconds by) {
  using internal::Due;
  if (by.count() < 0) return errors::Failf("the machine clock goes forward only");
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  ZARVO_ASSIGN_OR_RETURN(auto tasks, internal::AllTasks(root));
  internal::LockedRuns runs(root);
  if (!runs.Held()) return errors::Failf("the task runs' record of {} cannot be locked", root.string());
  auto& state = runs.State();
  ZARVO_ASSIGN_OR_RETURN(auto from, machine::ClockNow(root));
  const machine::ClockTime until = from + by;
  std::vector<FireResult> fired = internal::Tick(root, state, from);
  // Trigger times up to the cursor have been handled; the next search begins just after it.
  machine::ClockTime cursor = from;
  while (true) {
    // The earliest of what falls due after the cursor.
    std::vector<Due> due;
    for (const auto& pending : state.pending) {
      if (pending.queued || pending.due_ms > until.time_since_epoch().count()) continue;
      // A start already overdue is taken at the cursor, so the clock is not set back.
      due.push_back(Due{std::max(cursor, machine::ClockTime(std::chrono::milliseconds(pending.due_ms))), 1});
    }
    for (const auto& run : state.runs) {
      auto task = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.path == run.task; });
      if (run.stopped || task == tasks.end()) continue;
      auto limit = internal::DurationOf(task->definition.settings.execution_time_limit);
      if (!limit) continue;
      auto at = machine::ClockTime(std::chrono::milliseconds(run.started_ms)) + *limit;
      if (at <= until) due.push_back(Due{std::max(cursor, at), 0});
    }
    for (const auto& task : tasks) {
      if (!task.definition.settings.enabled) continue;
      for (std::size_t t = 0; t < task.definition.triggers.size(); ++t) {
        auto times = internal::Occurrences(state, task, t, cursor, until, 1);
        if (!times.empty()) due.push_back(Due{times.front(), 2});
      }
    }
    if (due.empty()) break;
    // At equal times the lower order wins, as the comparison takes time first and order second.
    auto next = std::min_element(due.begin(), due.end(), [](const Due& a, const Due& b) {
      return std::tie(a.time, a.order) < std::tie(b.time, b.order);
    });
    const machine::ClockTime at = next->time;
    // Set before Tick and Launch, so that whatever reads the clock during them sees the event's
    // time.
    ZARVO_RETURN_IF_ERROR(machine::SetClock(root, at));
    // Time limits and waiting starts due by now, then every trigger firing now, in the store's order.
    for (auto& result : internal::Tick(root, state, at)) fired.push_back(std::move(result));
    for (const auto& task : tasks) {
      if (!task.definition.settings.enabled) continue;
      bool fires = false;
      for (std::size_t t = 0; t < task.definition.triggers.size(); ++t) {
        // The call stands left of ||, so every trigger is evaluated. Two triggers falling due
        // together still start the task once for each member.
        fires = !internal::Occurrences(state, task, t, cursor, at).empty() || fires;
      }
      if (!fires) continue;
      for (const auto& member : internal::Members(info, task, {})) {
        FireResult result{task.path, std::nullopt, std::nullopt, at};
        if (auto started = internal::Launch(root, state, task, member)) {
          result.started = *started;
        } else {
          // A failed launch is reported in its result and does not stop the others.
          result.error = started.error();
        }
        fired.push_back(std::move(result));
      }
    }
    cursor = at;
  }
  ZARVO_RETURN_IF_ERROR(machine::SetClock(root, until));
  for (auto& result : internal::Tick(root, state, until)) fired.push_back(std::move(result));
  // Drawn delays of occurrences that have fired are not needed any more.
  std::erase_if(state.random_delays, [&](const auto& entry) {
    // The key ends in the undelayed time, found from the right because only the last bar is sure
    // to precede it. A key ending in 1000 with a delay of 500 goes once the clock has reached
    // 1500.
    auto bar = entry.first.rfind('|');
    return std::stoll(entry.first.substr(bar + 1)) + entry.second <= until.time_since_epoch().count();
  });
  ZARVO_RETURN_IF_ERROR(runs.Save());
  return fired;
}

}  // namespace platform::taskscheduler
