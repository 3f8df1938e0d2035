// zarvo-taskhost: the task host of the simulated Task Scheduler (one per run).
#include "taskscheduler/taskscheduler_internal.h"

int main(int argc, char** argv) { return platform::taskscheduler::internal::TaskHostMain(argc, argv); }
