// Programs' files freed with their processes, as Windows frees an image when
// its process ends. Simulation backend only.
//
// The host refuses to open a running program's file for writing (ETXTBSY).
// It keeps refusing for a moment after the process ended while anything else
// still holds the ended process's memory (a reader of its /proc entries):
// Windows has no such moment.
#pragma once

#include <sys/stat.h>

#include <functional>

namespace platform::sim {

// Runs `open` (an open(2)-like call: a descriptor, or -1 with errno set) and,
// while it fails with ETXTBSY and no live process of the host runs the file
// that `stat_file` describes (a stat(2)-like call on the same file), runs it
// again, for at most about two seconds. Gives the last result, errno kept.
[[nodiscard]] int OpenPastEndedImages(const std::function<int()>& open,
                                      const std::function<int(struct stat*)>& stat_file);

}  // namespace platform::sim
