/*
 * Keeps one process-wide override in a function-local static; Template returns a reference to it
 * once set, otherwise it hands on client::StatsTemplate().
 */
#include "update/windows/zarvoupdate/launch/events.h"

#include <optional>

#include "update/windows/zarvoupdate/client/globals.h"

namespace launch::events {
namespace {

std::optional<remotestats::Stats>& Replaced() {
  static std::optional<remotestats::Stats> replaced;
  return replaced;
}

}  // namespace

const remotestats::Stats& Template() {
  if (Replaced()) return *Replaced();
  return client::StatsTemplate();
}

void SetTemplate(remotestats::Stats stats) { Replaced() = std::move(stats); }

}  // namespace launch::events
