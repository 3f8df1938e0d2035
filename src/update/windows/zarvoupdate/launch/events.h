// The remote-event template the launch operations take their events from
// (each operation calls Template().Duration() itself, so that the event is
// named after it).
#pragma once

#include "pkg/report/remotestats/remotestats.h"

namespace launch::events {

// client::StatsTemplate() unless replaced.
[[nodiscard]] const remotestats::Stats& Template();

// Replaces the template for the rest of the process (test programs that send
// the events to a stand-in server). Call before any operation runs.
void SetTemplate(remotestats::Stats stats);

}  // namespace launch::events
