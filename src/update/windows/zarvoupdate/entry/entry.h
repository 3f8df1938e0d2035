// The program entry of the updater: crash reporting, the command line, the
// log, the release channel, the start line, the named mutex, the user's
// discovery folder, one mode, and the exit code with the recovery rules (a
// failed start hands over to the Maintain task, a failed or self-updated
// maintenance runs again with an attempt count, a run without a mode
// re-launches itself elevated).
#pragma once

#include <span>
#include <string>

#include "base/errors/errors.h"

namespace entry {

// Runs RealMain; a result above 0 is logged as "Error exit code:<n>" and
// returned, anything else gives 0. Ends the process itself where RealMain
// does.
[[nodiscard]] int Main(std::span<const std::string> args);

// Everything the program does with its command line `args` (the program path
// first); returns the exit code (0, 1 or 4). Ends the process at once with 2
// after a flag that does not parse (the error and the usage on standard
// error), with 0 after -h or -help (the usage), and with 1 after a fatal log
// line (the crash reporter cannot be set up, startvssservice or
// uninstalloldclient fails). An unrecoverable error (an exception of any
// type) is reported to the crash-report service and gives 0.
// On every other way out the mutex is released, the log closed and the
// crash reports flushed (at most 2 s), in this order.
[[nodiscard]] int RealMain(std::span<const std::string> args);

// The startvssservice mode: starts the brand's shadow-copy service unless it
// runs. Logs "vss:api: already running", "vss:api: started <name>", or the
// failure: "vss:api: could not detect <name>: <error>" (returned wrapped
// "IsServiceRunning") or "vss:api: could not start <name>: <error>" (wrapped
// "EnsureStartedService").
[[nodiscard]] errors::Status StartVssService();

}  // namespace entry
