// Points where a test can hold a run of a program, so that a window between
// two of its steps stays open for exactly as long as the test needs.
//
// Nothing happens unless the environment variable ZARVO_TEST_HOLD names a
// folder (a test sets it for the runs it starts; nothing else does). At the
// point `point`, a run that finds the file "<folder>\<point>.hold" creates
// "<folder>\<point>.reached" and waits until the hold file is gone (at most
// ten minutes), then goes on. A run without the variable, or without the
// hold file, goes on at once.
#pragma once

#include <string_view>

namespace testhook {

// Holds the run at `point` as above. Never fails: a reached file that cannot
// be written is passed over (the test then waits in vain).
void Hold(std::string_view point);

}  // namespace testhook
