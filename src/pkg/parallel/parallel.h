// Running one step over many items on a few threads at once: hashing and
// copying the files of a build.
#pragma once

#include <cstddef>
#include <functional>

namespace parallel {

// How many threads a step over many files uses: the machine's processor
// count, at least 1 and at most 8. Never fails.
[[nodiscard]] std::size_t Workers();

// Calls fn(i) once for every i in [0, count), on at most `workers` threads
// (at least one; never more than count), and returns when every call has
// returned. Items are handed out in increasing order; calls may run at the
// same time and finish in any order, so fn keeps its result per item. fn must
// not throw. Never fails.
void ForEach(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& fn);

}  // namespace parallel
