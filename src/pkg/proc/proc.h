// The running processes with the paths of their executables, and termination
// of every process whose executable is one of a set of paths. Nothing is kept
// between calls; every handle is closed by the operation that opened it.
#pragma once

#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace proc {

// One entry of a process listing.
struct EnumProcess {
  int pid = 0;
  localpath::LPath exe_path;  // absolute path of the executable
};

// The processes of the system's process snapshot, in its order. A process
// whose image path cannot be read (another account's process for a caller
// that is not elevated) is listed under the bare executable name of the
// snapshot made absolute against the current folder; one without any name is
// left out, as is one whose name is no path (logged as "EnumerateAllProcesses:
// failed to parse exe path '<text>' for pid <pid>: <error>"). Fails only when
// the snapshot cannot be taken, with the system's error.
[[nodiscard]] errors::Result<std::vector<EnumProcess>> EnumerateAllProcesses();

// Terminates (exit code 1) every listed process whose ExePath equals one of
// `paths` by LPath::Equal (one trailing '/' ignored, letter case
// significant), logging each attempt, and returns at once without waiting for
// the processes to end. Goes on after every failure and returns the last one
// met (a later success does not clear it); success when every attempt
// succeeded or nothing matched. A failed listing is returned and nothing is
// terminated.
[[nodiscard]] errors::Status KillProcesses(const std::vector<localpath::LPath>& paths);

// KillProcesses over the desktop application and the daemon of the Current
// copy (executable::CurrentExe, executable::ZarvodExe), in that order.
[[nodiscard]] errors::Status KillAllZarvoProcesses();

}  // namespace proc
