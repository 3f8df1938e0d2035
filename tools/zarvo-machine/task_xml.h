// A task's definition as the Task Scheduler exports it (schtasks /query /xml).
#pragma once

#include <string>

#include "platform/taskscheduler.h"

namespace zarvo_machine {

// The task's XML document, indented by two spaces, elements that are not set left out.
[[nodiscard]] std::string TaskXml(const platform::taskscheduler::RegisteredTask& task);

}  // namespace zarvo_machine
