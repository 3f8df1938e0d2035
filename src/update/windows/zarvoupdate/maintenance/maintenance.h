// The maintenance pipeline that the modes `maintain` and `update` run: the
// updater's own update, the first install, the scheduled tasks, the update
// check, the apply to Current and its repair, the restart of the stopped
// applications, the shell integration, the clean-up, the ready marks and the
// health check of the running applications, in fifteen fixed steps.
#pragma once

#include "base/errors/errors.h"
#include "tavrilon/core/channel.h"

namespace maintenance {

// What a run did: `changed` when the self-update step started a new updater
// (the entry then runs the updater again), and the error of the step that
// ended the run.
struct Outcome {
  bool changed = false;
  errors::Status err;
};

// Runs the pipeline. `ui` shows the first-install window and forces the
// apply; with `attempts` of 3 or more, failures of the task, update-check
// and verify steps are passed over.
[[nodiscard]] Outcome Maintenance(bool ui, int attempts, const tavrilon::core::Channel& channel);

}  // namespace maintenance
